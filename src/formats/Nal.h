#pragma once

// The NAL units inside RTP payloads of H.264 (RFC 6184: single NAL units, STAP-A,
// FU-A) and H.265 (RFC 7798: single NAL units, aggregation packets, fragmentation
// units), and the picture size in a sequence parameter set.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packet/ByteReader.h"

namespace quorvel::inspect {

// The distinct parameter sets of one kind that arrived whole, in order of arrival.
using TParameterSets = std::vector<std::vector<std::uint8_t>>;
// Those kept of each kind, and the largest kept: a stream carries a few small ones.
inline constexpr std::size_t kMaxParameterSets = 8, kMaxParameterSetBytes = 1024;

// The video payload formats: H.264 and H.265, whose NAL units this module reads, Motion
// JPEG (Jpeg.h), VP8 (Vp8.h), VP9 (Vp9.h), and MPEG-2 transport streams (Mp2t.h), whose
// programs carry their own.
enum class TVideoCodec { H264, H265, Jpeg, Vp8, Vp9, Mp2t };
inline constexpr std::size_t kVideoCodecs = 6;


// What a NAL unit means to a receiver that starts decoding.
enum class TNalKind { VideoParameterSet, SequenceParameterSet, PictureParameterSet, KeyFrame, Frame, Other };
inline constexpr std::size_t kNalKinds = 6;
TNalKind KindOf(TVideoCodec codec, int type);

// Whether real senders of the codec send units of this type. The two headers overlap:
// every H.265 unit also reads as an H.264 one, mostly of the data-partition types 2 to
// 4 that only the Extended profile has, which no RTP sender uses.
bool IsSentBy(TVideoCodec codec, int type);

struct TNalUnit {
  int type = 0;
  // RFC 6184's interleaved mode (packetization-mode=2): STAP-B, MTAP16, MTAP24, FU-B.
  bool interleaved = false;
  // The whole unit, header included, when the payload carries it whole; the first
  // fragment's payload otherwise.
  TBytes bytes;
  bool whole = true;
};

// Hands every NAL unit that the payload carries or begins (the first fragment of a
// fragmented one) to the sink. False, having handed over what came before, when the
// payload is not one of this codec: a forbidden bit, a type the payload format does
// not have, or aggregated lengths past the end.
bool ForEachNalUnit(TVideoCodec codec, TBytes payload, const std::function<void(const TNalUnit&)>& sink);

// The same for an Annex B byte stream (a transport stream's video): each unit between
// start codes, whole, to the sink.
void ForEachAnnexBUnit(TVideoCodec codec, TBytes stream, const std::function<void(const TNalUnit&)>& sink);

struct TPictureSize {
  int width = 0;
  int height = 0;
};
// The cropped picture size of a whole sequence parameter set unit, header included.
// Allocates nothing: it runs for every parameter set that arrives.
std::optional<TPictureSize> PictureSize(TVideoCodec codec, TBytes sps);

// The id a parameter set (whole, header included) is known by: the VPS's, SPS's or
// PPS's own; nullopt for any other unit, or one too short to say. A set that comes with
// the id of an earlier one replaces it, for a decoder and so for what is kept of a stream.
std::optional<std::uint32_t> ParameterSetId(TVideoCodec codec, TNalKind kind, TBytes unit);

// The profile, tier and level a sequence parameter set (whole, header included)
// declares: H.264's profile_idc, constraint flags and level_idc; H.265's general
// profile_tier_level (profile space, tier, profile and level as RFC 7798 names them).
struct TProfileTierLevel {
  int profileSpace = 0, tier = 0, profile = 0, level = 0;
  int constraints = 0;  // H.264's constraint_set flags byte
  auto operator<=>(const TProfileTierLevel&) const = default;
};
std::optional<TProfileTierLevel> ProfileOf(TVideoCodec codec, TBytes sps);
// "Main 10 (profile-id=2), Main tier, level 4.1 (level-id=123)"; "High (profile_idc 100),
// level 3.0": what a declaration means, for a message.
std::string ProfileText(TVideoCodec codec, const TProfileTierLevel& declared);

// What a unit's start says, read only from its first bytes after its header (content),
// so that the first fragment of a fragmented unit tells as much as the whole one.
// A slice whose header's first fields read in range: what random bytes of another
// codec's payload rarely do twice in a row, and what separates a real slice from one.
bool SliceHeaderReads(TVideoCodec codec, int type, TBytes content);
// A supplemental enhancement information unit (H.264 type 6, H.265 prefix type 39)
// whose messages read: nullopt for any other unit; true when they include a recovery
// point (payload type 6), where a receiver starts decoding a stream without IDR
// pictures (open GOP, intra refresh).
std::optional<bool> SeiRecoveryPoint(TVideoCodec codec, int type, TBytes content);
// A unit's bytes after its header: a whole unit's, or a first fragment's, which has none.
TBytes Content(TVideoCodec codec, const TNalUnit& unit);


}  // namespace quorvel::inspect
