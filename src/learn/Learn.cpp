/*
 * Judges what was observed on a port: Complete says whether enough has arrived, and Learn turns it
 * into a stream's values or the problem that prevents them. Both pick the stream through Wished,
 * so they speak of the same one for the same wish. Learn does not call Complete and can also be
 * asked early, when it answers with what is known or what is lacking. The remaining functions work
 * on the results: they pair audio with its camera, and write fmtp parameters and one-line
 * summaries.
 */
#include "Learn.h"

#include <algorithm>
#include <cstdio>

#include "packet/Base64.h"
#include "verdict/StreamCheck.h"

namespace quorvel::inspect {
namespace {

// Packets that only one codec would send before the codec counts as shown: one could
// be a stray datagram.
constexpr int kEvidence = 4;
// Frames before the frame rate counts as measured: with B-frames the first few
// timestamps jump back and forth.
constexpr std::int64_t kFrames = 12;

// H.264 has no VPS, so an empty one counts as missing only for H.265.
bool HasParameterSets(const TObservation::TCodecView& view, TVideoCodec codec) {
  return !view.sps.empty() && !view.pps.empty() && (codec == TVideoCodec::H264 || !view.vps.empty());
}

}  // namespace

namespace {

// With wish.current the payload type plays no part in the choice. ssrc may be null, as Complete
// passes it.
const TObservation::TSource* Wished(const TObservation& observed, const TLearnWish& wish, std::uint32_t* ssrc) {
  if (wish.current) return observed.CurrentSource(ssrc);
  return observed.MainSource(ssrc, wish.payloadType);
}

}  // namespace

bool Complete(const TObservation& observed, const TLearnWish& wish) {
  const TObservation::TSource* source = Wished(observed, wish, nullptr);
  if (!source) return false;
  // Audio has no frames to count, so the same threshold of 12 is applied to packets. Audio whose
  // clock rate is still unknown is not complete, and Learn would report AudioClock for it.
  if (wish.audio && !source->AnyVideo())
    if (const auto audio = source->ShownAudio()) return audio->clockRate && source->packets >= kFrames;
  // A format that sends a frame at a time says its size in its key frames' first packet
  // (each of Motion JPEG's frames, VP8's key frames); a transport stream in its video's.
  if (const auto video = source->ShownVideo(); video && video != source->ShownCodec())
    return source->frames >= kFrames && source->SizeOf(*video);
  const auto codec = source->ShownCodec();
  // Three packets of evidence are not enough even after many frames, nor are four packets with
  // only 11 frames.
  if (!codec || source->Evidence(*codec) < kEvidence || source->frames < kFrames) return false;
  // The size comes with the SPS: a summary without it is what learn would print too soon.
  const TObservation::TCodecView& view = source->View(*codec);
  if (!view.size) return false;
  return !wish.parameterSets || HasParameterSets(view, *codec);
}

// The checks run from the general to the particular: no stream, several streams, a format without
// parameter sets, audio, no codec, and last what H.264 or H.265 may lack. Each returns at once, so
// a later step can rely on the earlier ones, such as codec being set when it is dereferenced.
TLesson Learn(const TObservation& observed, const TLearnWish& wish, double seconds) {
  std::uint32_t ssrc = 0;
  const TObservation::TSource* source = Wished(observed, wish, &ssrc);
  if (!source && observed.NotRtp() == 0) return {};  // RTCP alone: no stream, and nothing wrong
  if (!source) return {std::nullopt, TProblem{.kind = TProblemKind::NotRtp}};
  // Several streams at once: which to describe is no guess, unless the payload type
  // asked for tells them apart.
  std::vector<std::pair<std::uint32_t, const TObservation::TSource*>> others = observed.Concurrent(*source);
  // Others are dropped only if the chosen stream itself has the type asked for. With 96 wished and
  // chosen, a stream of type 97 is ignored, but a second one of type 96 stays and still gives
  // StreamsMixed.
  if (wish.payloadType && source->payloadType == *wish.payloadType)
    std::erase_if(others, [&](const auto& other) { return other.second->payloadType != *wish.payloadType; });
  if (!others.empty()) {
    std::string streams = StreamText(ssrc, *source);
    for (const auto& [other, s] : others) streams += ", " + StreamText(other, *s);
    return {std::nullopt, TProblem{.kind = TProblemKind::StreamsMixed,
                                   .count = static_cast<std::int64_t>(others.size() + 1),
                                   .names = streams}};
  }
  const auto codec = source->ShownCodec();
  // This is reached for video that ShownCodec does not name. It returns before the parameter sets
  // are looked at, so a wish for them is no obstacle to a format that has none. A negative loss
  // count is reported as 0.
  if (const auto video = source->ShownVideo(); video && video != codec)
    return {TLearned{source->sender.address, source->payloadType, *video, source->SizeOf(*video),
                     source->FrameRate(), source->packets, std::max<std::int64_t>(0, source->Lost()), {}, {}, {}, ssrc},
            std::nullopt};
  // Any sign of video keeps a stream out of this branch, so a video whose codec is not yet clear
  // is not reported as audio.
  if (!codec && wish.audio && !source->AnyVideo()) {
    const auto audio = source->ShownAudio();
    if (!audio)
      return {std::nullopt, StaticVideoType(source->payloadType).empty()
                                ? TProblem{.kind = TProblemKind::NeitherFormat, .payloadType = source->payloadType}
                                : TProblem{.kind = TProblemKind::NotVideo, .payloadType = source->payloadType}};
    if (!audio->clockRate)
      return {std::nullopt, TProblem{.kind = TProblemKind::AudioClock, .seconds = seconds,
                                     .names = std::string(AudioText(audio->codec))}};
    // Here learned and problem both stay empty. A caller has to look at audio before it takes a
    // lesson without a problem for RTCP alone.
    TLesson lesson;
    lesson.audio = TLearnedAudio{source->sender.address, source->payloadType, audio->codec, *audio->clockRate,
                                 audio->channels, source->packets, std::max<std::int64_t>(0, source->Lost()), ssrc};
    return lesson;
  }
  if (!codec)
    return {std::nullopt, source->AnyVideo() ? TProblem{.kind = TProblemKind::CodecUnnamed}
                                             : TProblem{.kind = TProblemKind::NotVideo, .payloadType = source->payloadType}};
  const TObservation::TCodecView& view = source->View(*codec);
  // Tested before the parameter sets, since having them would not help: ParameterSetFormat writes
  // packetization-mode=1, which in RFC 6184 excludes interleaved packets.
  if (view.interleaved > 0)
    return {std::nullopt, TProblem{.kind = TProblemKind::Interleaved}};
  if (wish.parameterSets && !HasParameterSets(view, *codec)) {
    const bool h265 = *codec == TVideoCodec::H265;
    // all is true when not one set arrived, as opposed to some of them; for H.264 the VPS is left
    // out of the count.
    return {std::nullopt, TProblem{.kind = TProblemKind::SetsMissing,
                                   .seconds = seconds,
                                   .all = view.sps.empty() && view.pps.empty() && (!h265 || view.vps.empty()),
                                   .names = MissingSets(h265, !view.vps.empty(), !view.sps.empty(), !view.pps.empty())}};
  }
  TLearned learned{source->sender.address, source->payloadType, *codec, view.size, source->FrameRate(),
                   source->packets, std::max<std::int64_t>(0, source->Lost()), {}, {}, {}, ssrc};
  // The sets are copied only on request. Describe with parameterSets therefore needs a stream
  // learned with the same wish, or its sprop lists come out empty.
  if (wish.parameterSets) {
    learned.vps = view.vps;
    learned.sps = view.sps;
    learned.pps = view.pps;
  }
  return {learned, std::nullopt};
}

// An audio with a CNAME is matched by that alone, whatever the ports. Without one, the video must
// be nameless too: 5004 and 5006 then pair, but a named video does not, even if the ports fit.
bool SameCamera(const TNamedStream& video, const TNamedStream& audio) {
  if (video.source != audio.source) return false;
  return !audio.cname.empty() ? audio.cname == video.cname : video.cname.empty() && video.port + 2 == audio.port;
}

// The index returned counts the empty entries too, so it is valid for the caller's own list. With
// videos on 5004 and 5008 under one CNAME and audio on 5010, the first is only remembered and the
// second is returned.
std::optional<std::size_t> CameraOf(const TNamedStream& audio, std::span<const std::optional<TNamedStream>> videos) {
  std::optional<std::size_t> first;
  for (std::size_t k = 0; k < videos.size(); ++k) {
    if (!videos[k] || !SameCamera(*videos[k], audio)) continue;
    if (videos[k]->port + 2 == audio.port) return k;
    if (!first) first = k;
  }
  return first;
}

std::string Summary(const TLearnedAudio& a) {
  return "sender " + AddressText(a.source) + ", payload type " + std::to_string(a.payloadType) + ", " +
         std::string(AudioText(a.codec)) + ", " + std::to_string(a.clockRate) + " Hz, " + std::to_string(a.channels) +
         (a.channels == 1 ? " channel" : " channels");
}

TAudioParameters AudioParameters(const TLearnedAudio& a) {
  const TParametersWriter write = FormatOf(a.codec).parameters;
  // A format without a writer yields an empty list, which AudioFormat turns into an empty string.
  return write ? write(a.clockRate, a.channels) : TAudioParameters{};
}

std::string AudioFormat(const TLearnedAudio& a) {
  std::string format;
  for (const auto& [name, value] : AudioParameters(a)) format += (format.empty() ? "" : ";") + name + "=" + value;
  return format;
}

// No sets give an empty string, so the parameter name before it is left with no value.
std::string Base64List(const TParameterSets& sets) {
  std::string text;
  for (const auto& set : sets) text += (text.empty() ? "" : ",") + Base64(set);
  return text;
}

std::string ParameterSetFormat(const TLearned& learned) {
  if (learned.codec != TVideoCodec::H264 && learned.codec != TVideoCodec::H265) return {};  // a format without them
  if (learned.codec == TVideoCodec::H265) {
    std::string format;
    const TProfileTierLevel p = learned.sps.empty() ? TProfileTierLevel{} : ProfileOf(TVideoCodec::H265, learned.sps.front()).value_or(TProfileTierLevel{});
    // A level of 0 leaves out profile, tier and level together. Profile 1, tier 0 and level 93 in
    // space 0 give "profile-id=1;tier-flag=0;level-id=93;".
    if (p.level != 0) {
      if (p.profileSpace != 0) format += "profile-space=" + std::to_string(p.profileSpace) + ";";
      format += "profile-id=" + std::to_string(p.profile) + ";tier-flag=" + std::to_string(p.tier) +
                ";level-id=" + std::to_string(p.level) + ";";
    }
    return format + "sprop-vps=" + Base64List(learned.vps) + ";sprop-sps=" + Base64List(learned.sps) +
           ";sprop-pps=" + Base64List(learned.pps);
  }
  std::string format = "packetization-mode=1";
  if (!learned.sps.empty() && learned.sps.front().size() >= 4) {
    // profile_idc, the constraint flags and level_idc: the three bytes after the header.
    char id[8];
    const auto& sps = learned.sps.front();
    // The size check above covers indexes 1 to 3. An SPS starting 67 42 C0 1F gives 42C01F; six
    // digits and the terminating zero fit in id.
    std::snprintf(id, sizeof id, "%02X%02X%02X", sps[1], sps[2], sps[3]);
    format += std::string(";profile-level-id=") + id;
  }
  // The SPS go first because a PPS refers to an SPS, which a decoder must already have.
  TParameterSets both = learned.sps;
  both.insert(both.end(), learned.pps.begin(), learned.pps.end());
  return format + ";sprop-parameter-sets=" + Base64List(both);
}

std::string Summary(const TLearned& learned) {
  std::string text = "sender " + AddressText(learned.source) + ", payload type " + std::to_string(learned.payloadType) +
                     ", " + CodecText(learned.codec);
  if (learned.size) text += ", " + std::to_string(learned.size->width) + "x" + std::to_string(learned.size->height);
  if (learned.frameRate) text += ", " + FrameRateText(*learned.frameRate) + " frames/s";
  // A non-empty SPS list stands for the sets having been asked for, as Learn leaves it empty
  // otherwise.
  if (!learned.sps.empty()) {
    text += ", parameter sets in the file: ";
    if (learned.codec == TVideoCodec::H265) text += "VPS " + std::to_string(learned.vps.size()) + ", ";
    text += "SPS " + std::to_string(learned.sps.size()) + ", PPS " + std::to_string(learned.pps.size());
  }
  return text;
}

}  // namespace quorvel::inspect
