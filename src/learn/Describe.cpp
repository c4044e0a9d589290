/*
 * Turns what was learned of a stream into the lines of an SDP file. H.264 and H.265 video takes
 * WriteLines' nine lines and adjusts the end of them; other video, and audio alone on a port, goes
 * through WithSession, which keeps the session lines and appends a section rendered by MediaLines.
 * AudioMedia is the one place where an audio section is built, so the text written to a file and
 * the description that a stream is judged against come from the same values. Nothing is kept
 * between calls.
 */
#include "Describe.h"

#include "verdict/StreamCheck.h"
#include "stream/Utf8.h"

namespace quorvel::inspect {
namespace {

TText Text(const std::string& utf8) { return FromUtf8(utf8, kNamesAreBytes); }

// join.group is dereferenced unchecked: NamesSource is true only when there is a group.
std::optional<TSourceFilter> FilterOf(const TJoin& join, const TIpAddress& sender) {
  if (!join.NamesSource()) return std::nullopt;
  return TSourceFilter{.exclude = false, .sources = {sender}, .destination = *join.group};
}

// write's session lines, the six before its video section, for the address a receiver
// takes (the group's, else the sender's), then the section: the file of a stream that is
// not the window's H.264 or H.265.
TDescribed WithSession(const std::string& address, const std::string& name, int port, int payloadType,
                       const TMedia& media) {
  // H264 stands here whatever the media is, so the codec in the returned settings says nothing
  // about the stream; its format is in the lines.
  const TStreamSettings settings{Text(address), Text(name), Text(std::to_string(port)),
                                 Text(std::to_string(payloadType)), TCodec::H264};
  const std::vector<TText> session = WriteLines(settings);
  std::vector<TText> lines(session.begin(), session.begin() + 6);
  for (const std::string& line : MediaLines(media)) lines.push_back(Text(line));
  return {settings, lines};
}

}  // namespace

std::vector<TText> WriteLines(const TStreamSettings& settings) {
  const TSdpLines nine = BuildSdpLines(settings);
  std::vector<TText> lines(nine.begin(), nine.end());
  // Only the o= and c= lines are touched, so a stream name that happens to contain "IN IP4 " stays
  // as it was given.
  if (IsIpv6(ToUtf8(settings.SIN)))
    for (TText& line : lines)
      if (line.starts_with(u"o=") || line.starts_with(u"c="))
        if (const std::size_t at = line.find(u"IN IP4 "); at != TText::npos) line.replace(at, 7, u"IN IP6 ");
  return lines;
}

bool TJoin::NamesSource() const {
  // The group is tested first because a true result promises it to the callers: Always without a
  // group is still false.
  return group && (filter == TSourceFilterChoice::Always ||
                   (filter == TSourceFilterChoice::Auto && IsSourceSpecific(*group)));
}

TDescribed Describe(const TLearned& l, int port, const std::string& name, const TJoin& join, bool parameterSets) {
  const std::optional<std::string>& group = join.group;
  if (l.codec != TVideoCodec::H264 && l.codec != TVideoCodec::H265) {
    // The section as ffmpeg writes it: a static type needs no rtpmap (RFC 3551).
    const TPayloadFormat& format = FormatOf(l.codec);
    TMedia media{.line = "m=video " + std::to_string(port) + " RTP/AVP " + std::to_string(l.payloadType),
                 .kind = "video", .complete = true, .port = port, .payloadType = l.payloadType};
    // A codec sent on a dynamic type such as 96 differs from its static type and gets the rtpmap,
    // without which a receiver could not tell the format.
    if (format.staticType != l.payloadType)
      media.rtpmaps[l.payloadType] = {std::string(format.encoding), format.clockRate, std::nullopt};
    if (const auto filter = FilterOf(join, l.source)) media.filters.push_back(*filter);
    return WithSession(group.value_or(AddressText(l.source)), name, port, l.payloadType, media);
  }
  const TText payloadType = Text(std::to_string(l.payloadType));
  // A receiver joins the group, whoever sends to it: the file names the group.
  const TStreamSettings settings{Text(group.value_or(AddressText(l.source))), Text(name), Text(std::to_string(port)),
                                 payloadType, l.codec == TVideoCodec::H264 ? TCodec::H264 : TCodec::H265};
  std::vector<TText> lines = WriteLines(settings);
  // This overwrites the last of the nine lines, so it has to come before the source filter is
  // appended; the other way round the filter would be lost.
  if (parameterSets) lines.back() = u"a=fmtp:" + payloadType + u" " + Text(ParameterSetFormat(l));
  // Media-level, as RFC 4570 lets each section have its own senders.
  if (join.NamesSource()) lines.push_back(Text(SourceFilterLine(*group, l.source)));
  return {settings, lines};
}

TMedia AudioMedia(const TLearnedAudio& a, int port, const std::optional<std::string>& connection, const TJoin& join) {
  const std::string type = std::to_string(a.payloadType);
  TMedia media{.line = "m=audio " + std::to_string(port) + " RTP/AVP " + type, .kind = "audio", .complete = true,
               .port = port, .payloadType = a.payloadType};
  // The address text is kept as given even when it does not parse; the family is then that of a
  // default TIpAddress.
  if (connection) media.connection = TConnection{ParseAddress(*connection).value_or(TIpAddress()).Family(), *connection};
  const TPayloadFormat& format = FormatOf(a.codec);
  // Unlike the video section above, audio gets its rtpmap for static types too. Where channels are
  // named, a format's fixed namedChannels wins over the learned count; mono in a format that does
  // not name them gets none.
  media.rtpmaps[a.payloadType] = {std::string(format.encoding), a.clockRate,
                                  a.channels > 1 || format.namesChannels
                                      ? std::optional(format.namedChannels.value_or(a.channels))
                                      : std::nullopt};
  // Without parameters there is no entry at all, rather than an fmtp line with nothing after the
  // type.
  if (std::string format = AudioFormat(a); !format.empty()) media.fmtps.emplace_back(a.payloadType, std::move(format));
  if (const auto filter = FilterOf(join, a.source)) media.filters.push_back(*filter);
  return media;
}

std::vector<std::string> AudioSection(const TLearnedAudio& a, int port, const std::optional<std::string>& connection,
                                      const TJoin& join) {
  return MediaLines(AudioMedia(a, port, connection, join));
}

std::vector<TText> DescribeAudio(const TLearnedAudio& a, int port, const std::string& name, const TJoin& join) {
  // No connection is passed for the section, since the session's c= line already carries this same
  // address.
  return WithSession(join.group.value_or(AddressText(a.source)), name, port, a.payloadType,
                     AudioMedia(a, port, std::nullopt, join))
      .lines;
}

std::vector<TText> WithAudio(const std::vector<TText>& video, const std::string& videoAddress, const TLearnedAudio& audio,
                             int audioPort, const TJoin& audioJoin) {
  std::vector<TText> lines = video;
  // The comparison with videoAddress is by text, so both should be spelled as AddressText spells
  // them; another spelling of the same address only adds a c= line to the audio section.
  const std::string address = audioJoin.group.value_or(AddressText(audio.source));
  for (const std::string& line :
       AudioSection(audio, audioPort, address == videoAddress ? std::nullopt : std::optional(address), audioJoin))
    lines.push_back(Text(line));
  return lines;
}

std::string StreamName(int port, bool onePort, const std::optional<std::string>& name) {
  const std::string portText = std::to_string(port);
  // With port 5004, the name "cam" gives "cam" for one port and "cam-5004" for several; without a
  // name both give "stream-5004".
  return onePort ? name.value_or("stream-" + portText) : name.value_or("stream") + "-" + portText;
}

TDescription AsDescription(const TLearned& l, int port, const TJoin& join) {
  TDescription description{port, l.payloadType, std::string(CodecName(l.codec)),
                           join.group.value_or(AddressText(l.source)), l.vps, l.sps, l.pps};
  description.filter = FilterOf(join, l.source);
  return description;
}

TAudioDescription AsAudioDescription(const TLearnedAudio& learned, int port, const TJoin& join) {
  // The section as learn writes it, seen as check sees any file's.
  const std::string address = join.group.value_or(AddressText(learned.source));
  // The address goes on the session, because AudioMedia is given no connection of its own here.
  TSession session{.connection = TConnection{ParseAddress(address).value_or(TIpAddress()).Family(), address}};
  session.media.push_back(AudioMedia(learned, port, std::nullopt, join));
  return AudioOf(session).value_or(TAudioDescription{});
}

}  // namespace quorvel::inspect
