// What a file promises of the streams check judges: its first video section and its
// first audio section, as the one reader of descriptions reads them.

#include <charconv>

#include "StreamCheck.h"
#include "description/Session.h"
#include "packet/Base64.h"

namespace quorvel::inspect {
namespace {

// A line quoted in a message: a few dozen characters are enough to find it.
std::string Quoted(std::string_view line) {
  constexpr std::size_t kShown = 80;
  return "\"" + std::string(line.substr(0, kShown)) + (line.size() > kShown ? "...\"" : "\"");
}

// The parameter sets of an fmtp line's parameters, and the profile and level it
// declares; sets that are not base64 are left out.
void ReadParameterSets(const TParameters& parameters, TDescription& d) {
  TProfileTierLevel h265;
  for (const auto& [name, value] : parameters) {
    if (name == "profile-level-id" && value.size() == 6) {
      unsigned id = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + 6, id, 16);
      if (error == std::errc() && end == value.data() + 6)
        d.declaredH264 = TProfileTierLevel{0, 0, static_cast<int>(id >> 16), static_cast<int>(id & 0xFF),
                                           static_cast<int>(id >> 8 & 0xFF)};
    }
    const std::pair<std::string_view, int*> numbers[] = {
        {"profile-space", &h265.profileSpace}, {"tier-flag", &h265.tier}, {"profile-id", &h265.profile}, {"level-id", &h265.level}};
    for (const auto& [known, into] : numbers)
      if (name == known)
        if (const auto n = DecimalIn(value, 0, 255)) *into = *n;
    TParameterSets* into = name == "sprop-vps" ? &d.vps : name == "sprop-sps" ? &d.sps : name == "sprop-pps" ? &d.pps : nullptr;
    if (!into && name != "sprop-parameter-sets") continue;
    for (const std::string_view set : Split(value, ',')) {
      auto unit = FromBase64(set);
      if (!unit || unit->empty()) continue;
      TParameterSets* kind = into;
      if (!kind) {  // H.264 lists both kinds in one parameter: the unit's type tells which
        const int type = (*unit)[0] & 0x1F;
        kind = type == 7 ? &d.sps : type == 8 ? &d.pps : nullptr;
      }
      if (kind) kind->push_back(std::move(*unit));
    }
  }
  if (h265.level != 0) d.declaredH265 = h265;
}

}  // namespace

std::optional<TDescription> ReadDescription(std::string_view text, std::string& reason) {
  const auto session = ReadSession(text, reason);
  return session ? VideoOf(*session, reason) : std::nullopt;
}

std::optional<TAudioDescription> ReadAudioSection(std::string_view text) {
  std::string reason;
  const auto session = ReadSession(text, reason);
  return session ? AudioOf(*session) : std::nullopt;
}

std::optional<TDescription> VideoOf(const TSession& file, std::string& reason) {
  const TSession* session = &file;
  const TMedia* video = session->First("video");
  if (!video) {
    reason = "it has no m=video line";
    return std::nullopt;
  }
  if (!video->complete) {
    reason = "its m= line is incomplete: " + Quoted(video->line);
    return std::nullopt;
  }
  if (!video->Readable()) {
    reason = "its m= line names no port 1..65535 and payload type 0..127: " + Quoted(video->line);
    return std::nullopt;
  }
  const auto connection = session->ConnectionOf(*video);
  TDescription description;
  description.port = *video->port;
  description.payloadType = *video->payloadType;
  description.address = connection ? connection->address : "";
  description.filter = session->FilterOf(*video);
  ReadParameterSets(video->Parameters(description.payloadType), description);
  if (const TRtpMap* map = video->RtpMap(description.payloadType)) description.encoding = Upper(map->encoding);
  return description;
}

std::optional<TAudioDescription> AudioOf(const TSession& file) {
  const TSession* session = &file;
  TAudioDescription audio;
  const TMedia* section = nullptr;
  for (const TMedia& m : session->media) {
    if (m.kind == "video" && m.port && !audio.camera) audio.camera = m.port;
    if (m.kind == "audio" && m.Readable() && !section) section = &m;
  }
  if (!section) return std::nullopt;
  audio.port = *section->port;
  audio.payloadType = *section->payloadType;
  const auto connection = session->ConnectionOf(*section);
  audio.address = connection ? connection->address : "";
  audio.filter = session->FilterOf(*section);
  if (const TRtpMap* map = section->RtpMap(audio.payloadType)) {
    audio.encoding = Upper(map->encoding);
    audio.clockRate = map->clockRate;
    audio.channels = map->Channels();
  } else if (const auto known = StaticAudio(audio.payloadType)) {
    // A static type needs no rtpmap: RFC 3551 says what it is.
    audio.encoding = Upper(AudioEncoding(known->codec));
    audio.clockRate = known->clockRate;
    audio.channels = known->channels;
  }
  for (auto& [name, value] : section->Parameters(audio.payloadType)) audio.format[name] = value;
  return audio;
}

}  // namespace quorvel::inspect
