/*
 * Judges when an observation holds enough to describe a stream, and draws that description or the
 * reason there is none from it. Complete is the strict test, with thresholds for evidence and
 * frames; Learn asks only for a source, a codec and, if wanted, parameter sets, so a short stream
 * can still be described. ParameterSetFormat and Summary then render the result as fmtp parameters
 * and as a line of text.
 */
#include "Learn.h"

#include <algorithm>
#include <cstdio>

#include "Base64.h"
#include "StreamCheck.h"

namespace quorvel::inspect {
namespace {

// Packets that only one codec would send before the codec counts as shown: one could
// be a stray datagram.
constexpr int kEvidence = 4;
// Frames before the frame rate counts as measured: with B-frames the first few
// timestamps jump back and forth.
constexpr std::int64_t kFrames = 12;

bool HasParameterSets(const TObservation::TCodecView& view, TVideoCodec codec) {
  // H.264 has no video parameter set, so vps counts for H.265 alone.
  return !view.sps.empty() && !view.pps.empty() && (codec == TVideoCodec::H264 || !view.vps.empty());
}

std::string Joined(const TParameterSets& sets) {
  std::string text;
  for (const auto& set : sets) text += (text.empty() ? "" : ",") + Base64(set);
  return text;
}

}  // namespace

bool Complete(const TObservation& observed, bool parameterSets) {
  const TObservation::TSource* source = observed.MainSource();
  const auto codec = observed.ShownCodec();
  // The order matters: source and codec are dereferenced only after both are known to be there.
  if (!source || !codec || observed.Evidence(*codec) < kEvidence || source->frames < kFrames) return false;
  return !parameterSets || HasParameterSets(observed.View(*codec), *codec);
}

TLesson Learn(const TObservation& observed, bool parameterSets, double seconds) {
  const TObservation::TSource* source = observed.MainSource();
  // An empty lesson with an empty message tells the caller to stay silent, unlike the failures
  // below, which carry a text.
  if (!source && observed.NotRtp() == 0) return {std::nullopt, {}};  // RTCP alone: no stream, and nothing wrong
  if (!source) return {std::nullopt, NotRtpProblem().Text()};
  const auto codec = observed.ShownCodec();
  if (!codec) return {std::nullopt, (observed.AnyVideo() ? BothCodecsProblem() : NeitherCodecProblem()).Text()};
  const TObservation::TCodecView& view = observed.View(*codec);
  if (parameterSets && !HasParameterSets(view, *codec))
    return {std::nullopt,
            "no parameter sets arrived in " + Seconds(seconds) + ": start or restart the sender while learn listens"};
  // A source exists only once an RTP packet arrived, so the main payload type is there to
  // dereference. A negative loss is reported as 0.
  TLearned learned{source->sender.address, *observed.MainPayloadType(), *codec, view.size, source->FrameRate(),
                   source->packets, std::max<std::int64_t>(0, source->Lost()), {}, {}, {}};
  if (parameterSets) {
    learned.vps = view.vps;
    learned.sps = view.sps;
    learned.pps = view.pps;
  }
  return {learned, {}};
}

std::string ParameterSetFormat(const TLearned& learned) {
  if (learned.codec == TVideoCodec::H265)
    return "sprop-vps=" + Joined(learned.vps) + ";sprop-sps=" + Joined(learned.sps) + ";sprop-pps=" + Joined(learned.pps);
  std::string format = "packetization-mode=1";
  // The length test covers the reads of bytes 1 to 3; a shorter set leaves the parameter out.
  if (!learned.sps.empty() && learned.sps.front().size() >= 4) {
    // profile_idc, the constraint flags and level_idc: the three bytes after the header.
    char id[8];
    const auto& sps = learned.sps.front();
    // An SPS that begins 67 42 C0 1F gives 42C01F: six digits and the terminator, which fit in id.
    std::snprintf(id, sizeof id, "%02X%02X%02X", sps[1], sps[2], sps[3]);
    format += std::string(";profile-level-id=") + id;
  }
  // H.264 carries both kinds in one list, SPS before PPS, where H.265 has a parameter for each.
  TParameterSets both = learned.sps;
  both.insert(both.end(), learned.pps.begin(), learned.pps.end());
  return format + ";sprop-parameter-sets=" + Joined(both);
}

std::string Summary(const TLearned& learned) {
  std::string text = "sender " + AddressText(learned.source) + ", payload type " + std::to_string(learned.payloadType) +
                     ", " + CodecText(learned.codec);
  if (learned.size) text += ", " + std::to_string(learned.size->width) + "x" + std::to_string(learned.size->height);
  if (learned.frameRate) text += ", " + Fixed(*learned.frameRate, 1) + " frames/s";
  if (!learned.sps.empty()) {
    text += ", parameter sets in the file: ";
    if (learned.codec == TVideoCodec::H265) text += "VPS " + std::to_string(learned.vps.size()) + ", ";
    text += "SPS " + std::to_string(learned.sps.size()) + ", PPS " + std::to_string(learned.pps.size());
  }
  return text;
}

}  // namespace quorvel::inspect
