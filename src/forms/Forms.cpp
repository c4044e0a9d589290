#include "Forms.h"

#include <cstdio>
#include <set>

#include "verdict/StreamCheck.h"
#include "stream/FileSystem.h"
#include "stream/Utf8.h"

namespace quorvel::inspect {
namespace {

// The caps of an audio stream: its format's parameters as fields, as the depayloaders
// read them from an SDP.
std::string AudioCaps(const TLearnedAudio& a) {
  std::string encoding(AudioEncoding(a.codec));
  for (char& c : encoding) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  std::string caps = "application/x-rtp,media=audio,clock-rate=" + std::to_string(a.clockRate) +
                     ",encoding-name=" + encoding + ",payload=" + std::to_string(a.payloadType);
  if (a.codec == TAudioCodec::L16) caps += ",channels=" + std::to_string(a.channels);
  for (const auto& [name, value] : AudioParameters(a)) caps += "," + name + "=(string)" + value;
  return caps;
}

struct TReceiverName {
  TReceiver receiver;
  std::string_view name, extension;
};
constexpr TReceiverName kReceiverNames[] = {
    {TReceiver::Ffplay, "ffplay", ""},
    {TReceiver::Gstreamer, "gstreamer", ".gst"},
    {TReceiver::Mediamtx, "mediamtx", ".mediamtx.yml"},
    {TReceiver::Janus, "janus", ".janus.jcfg"},
};

// A double-quoted string of YAML and of libconfig alike: \" and \\, and what is no
// printable ASCII as \xNN (YAML) or dropped to ? (libconfig has no escapes for it).
std::string Quoted(std::string_view text, bool yaml) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      quoted += yaml ? hex : "?";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The caps udpsrc gives rtp*depay: the payload format's, with the sets when learned.
std::string Caps(const TFormStream& s) {
  const TLearned& l = s.learned;
  std::string caps = "application/x-rtp,media=video,clock-rate=90000,encoding-name=" + std::string(CodecName(l.codec)) +
                     ",payload=" + std::to_string(l.payloadType);
  if (s.parameterSets && l.codec == TVideoCodec::H264) {
    TParameterSets both = l.sps;
    both.insert(both.end(), l.pps.begin(), l.pps.end());
    caps += ",sprop-parameter-sets=(string)\\\"" + Base64List(both) + "\\\"";
  }
  if (s.parameterSets && l.codec == TVideoCodec::H265)
    caps += ",sprop-vps=(string)\\\"" + Base64List(l.vps) + "\\\",sprop-sps=(string)\\\"" + Base64List(l.sps) +
            "\\\",sprop-pps=(string)\\\"" + Base64List(l.pps) + "\\\"";
  return caps;
}

// The file's source filter is ffmpeg's sources= (and block=): ffplay joins by the file.
std::string Ffplay(const TFormStream& s) {
  return "ffplay -protocol_whitelist file,udp,rtp -i " + ShellQuoted(s.file) + "\n";
}

// udpsrc's multicast-source is GStreamer 1.24's.
constexpr std::string_view kGstreamerSources =
    "# multicast-source is GStreamer 1.24's: an older gst-launch-1.0 refuses it (no property), and without it joins the "
    "group from no sender\n";

std::string Gstreamer(const TFormStream& s) {
  const auto from = [&](int port, const TIpAddress& sender) {
    std::string source = "udpsrc port=" + std::to_string(port);
    if (s.group) source += " address=" + *s.group + " auto-multicast=true";
    // udpsrc takes an interface by its name: one given by its address or number is the
    // system's choice there.
    if (s.group && InterfaceGivenBy(s.interface) == TInterfaceBy::Name)
      source += " multicast-iface=" + s.interface;
    if (s.group && s.namesSource) source += " multicast-source=+" + AddressText(sender);
    return source;
  };
  std::string line = "gst-launch-1.0 " + from(s.port, s.learned.source) + " caps=\"" + Caps(s) + "\" ! " +
                     std::string(FormatOf(s.learned.codec).gstreamer) + " ! videoconvert ! autovideosink";
  if (s.audio)
    line += " " + from(s.audioPort, s.audio->source) + " caps=\"" + AudioCaps(*s.audio) + "\" ! " +
            std::string(FormatOf(s.audio->codec).gstreamer) + " ! audioconvert ! audioresample ! autoaudiosink";
  return (s.group && s.namesSource ? std::string(kGstreamerSources) : "") + line + "\n";
}

std::string Mediamtx(const TFormStream& s) {
  // MediaMTX's UDP source takes the sender as its source= parameter.
  const std::string sender = s.group && s.namesSource ? "?source=" + AddressText(s.learned.source) : "";
  // A URL's IPv6 host is in brackets (RFC 3986 3.2.2).
  const std::string host = s.group.value_or(s.listenAddress);
  std::string entry = "  " + Quoted(s.name, true) + ":\n    source: udp+rtp://" + (IsIpv6(host) ? "[" + host + "]" : host) + ":" +
                      std::to_string(s.port) + sender + "\n    rtpSDP: |\n";
  std::string_view text = s.description;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    entry += "      " + std::string(line) + "\n";
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return entry;
}

// A libconfig setting's name: a letter, then letters, digits, - and _.
std::string SettingName(std::string_view name) {
  std::string key;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    key += letter || (!key.empty() && ((c >= '0' && c <= '9') || c == '-' || c == '_')) ? c : (key.empty() ? 's' : '-');
  }
  return key.empty() ? "stream" : key;
}

// The mountpoint's id: its port, which users know it by, where that is free in the
// file; else one above every port (65536 more, as often as it takes), never another's.
std::uint64_t JanusId(const TFormStream& s, std::set<std::uint64_t>& used) {
  std::uint64_t id = static_cast<std::uint64_t>(s.port);
  while (!used.insert(id).second) id += 65536;
  return id;
}

std::string Janus(const TFormStream& s, std::uint64_t id) {
  const TLearned& l = s.learned;
  // A mountpoint of a format it does not relay would be refused when Janus starts.
  if (FormatOf(l.codec).janus.empty())
    return "# " + Quoted(s.name, false) + ", port " + std::to_string(s.port) + ": its " + CodecText(l.codec) +
           " is not relayed: Janus's streaming plugin takes none, no browser decodes it over WebRTC\n";
  std::string fmtp;
  if (s.parameterSets) fmtp = ParameterSetFormat(l);
  else if (l.codec == TVideoCodec::H264) fmtp = "packetization-mode=1";
  std::string media = "{ type = \"video\", mid = \"v\", port = " + std::to_string(s.port) + ", pt = " +
                      std::to_string(l.payloadType) + ", codec = \"" + std::string(FormatOf(l.codec).janus) + "\"";
  if (!fmtp.empty()) media += ", fmtp = " + Quoted(fmtp, false);
  if (s.group) media += ", mcast = \"" + *s.group + "\"";
  media += " }";
  // The streaming plugin has no field for a group's sender: it joins from any.
  std::string note = s.group && s.namesSource
                         ? "  # Janus joins " + *s.group + " from any sender (its mountpoints have no field for one): " +
                               "a network that keeps source-specific groups sends it nothing\n"
                         : "";
  if (s.audio) {
    const TLearnedAudio& a = *s.audio;
    if (const std::string_view codec = FormatOf(a.codec).janus; !codec.empty()) {
      media += ",\n    { type = \"audio\", mid = \"a\", port = " + std::to_string(s.audioPort) + ", pt = " +
               std::to_string(a.payloadType) + ", codec = \"" + std::string(codec) + "\"";
      if (const std::string fmtp = AudioFormat(a); !fmtp.empty()) media += ", fmtp = " + Quoted(fmtp, false);
      if (s.group) media += ", mcast = \"" + *s.group + "\"";
      media += " }";
    } else {
      note += "  # its " + std::string(AudioText(a.codec)) + " audio on port " + std::to_string(s.audioPort) +
             " is not relayed: no browser decodes it over WebRTC\n";
    }
  }
  return SettingName(s.name) + ": {\n" + note + "  type = \"rtp\"\n  id = " + std::to_string(id) + "\n  description = " +
         Quoted(s.name, false) + "\n  media = (\n    " + media + "\n  )\n}\n";
}

}  // namespace

std::optional<TReceiver> ReceiverNamed(std::string_view name) {
  for (const auto& r : kReceiverNames)
    if (r.name == name) return r.receiver;
  return std::nullopt;
}

std::string_view ReceiverName(TReceiver receiver) {
  for (const auto& r : kReceiverNames)
    if (r.receiver == receiver) return r.name;
  return "";
}

std::string DescriptionText(std::span<const TText> lines) {
  std::string text;
  // What the file's bytes mean, in the ANSI code page it is written in: a character the
  // page has no place for is the file's '?' here too, so that a receiver given this text
  // has the stream the file names.
  for (const TText& line : lines) text += ToUtf8(FromAnsi(ToAnsi(line))) + "\n";
  return text;
}

std::string_view FormExtension(TReceiver receiver) {
  for (const auto& r : kReceiverNames)
    if (r.receiver == receiver) return r.extension;
  return "";
}

std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Form(TReceiver receiver, std::span<const TFormStream> streams) {
  std::string text = receiver == TReceiver::Mediamtx ? "paths:\n" : "";
  std::set<std::uint64_t> ids;  // unique within a file, as Janus requires
  for (const TFormStream& s : streams) {
    switch (receiver) {
      case TReceiver::Ffplay: text += Ffplay(s); break;
      case TReceiver::Gstreamer: text += Gstreamer(s); break;
      case TReceiver::Mediamtx: text += Mediamtx(s); break;
      case TReceiver::Janus: text += Janus(s, JanusId(s, ids)); break;
    }
  }
  return text;
}

}  // namespace quorvel::inspect
