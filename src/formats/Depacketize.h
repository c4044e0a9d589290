#pragma once

// The access units of one stream as a receiver rebuilds them from its RTP packets:
// H.264 (RFC 6184) single NAL units, STAP-A and FU-A; H.265 (RFC 7798) single NAL
// units, aggregation packets and fragmentation units. The units of one timestamp are
// gathered until the marker bit or the next timestamp, as an Annex B byte stream; a key
// frame is led by the parameter sets that came in-band or with the file, when it does
// not carry them itself. A unit with a fragment or packet missing is incomplete and
// never handed on. Bounded: the sets kept are few and small, an access unit larger
// than kMaxAccessUnitBytes is counted and dropped, and so is one for which the
// process's budget of key-frame bytes has no room; a buffer that grew for a unit gives
// its room back after it.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "packet/ByteBudget.h"
#include "packet/ByteReader.h"
#include "Format.h"
#include "Nal.h"
#include "Nal.h"

namespace quorvel::inspect {

inline constexpr std::size_t kMaxAccessUnitBytes = 8 << 20;

struct TAccessUnit {
  std::uint32_t timestamp = 0;
  bool keyFrame = false;  // an IDR (H.264) or IRAP (H.265) picture
  TBytes bytes;           // Annex B: each unit after 00 00 00 01; valid during the call
};

struct TDepacketizerCounts {
  std::int64_t complete = 0;     // handed on, or passed over whole
  std::int64_t keyFrames = 0;    // of them, key frames
  std::int64_t incomplete = 0;   // a packet or fragment of it missing, or a unit unreadable
  std::int64_t oversized = 0;    // past kMaxAccessUnitBytes, or past what the budget had room for
  std::int64_t overBudget = 0;   // of them, those the budget had no room for
  std::int64_t unsupported = 0;  // packets of RFC 6184's interleaved mode, or H.265's PACI
};

class TDepacketizer {
 public:
  using TSink = std::function<void(const TAccessUnit&)>;
  // sets: those the file carries (sprop-*), used until others come in-band.
  TDepacketizer(TVideoCodec codec, TSink sink, const TParameterSets& vps = {}, const TParameterSets& sps = {},
                const TParameterSets& pps = {});

  // One RTP packet of the stream, in the order it arrived.
  void Add(std::uint16_t sequence, std::uint32_t timestamp, bool marker, TBytes payload);
  // The access unit under way, when the stream ends without its marker.
  void Flush();

  const TDepacketizerCounts& Counts() const { return counts_; }

  // Only key frames are handed on: the bytes of other pictures are not even gathered,
  // which is most of a stream's bytes. Their sets are kept all the same.
  void KeyFramesOnly() { keyFramesOnly_ = true; }
  // Whether the bytes are gathered at all: while not, units are only measured (and
  // counted, complete or too large), and none is handed on. For a stream whose key
  // frames are too large to hand on, which would cost copying megabytes for nothing.
  // From the next access unit on: one under way is gathered or measured whole.
  void Gather(bool on) {
    gatherNext_ = on;
    if (!timestamp_) gather_ = on;
  }

 private:
  void Begin(std::uint32_t timestamp);
  // Whether the payload can be the first of an access unit: a picture's first slice, or
  // what goes before one.
  bool BeginsAccessUnit(TBytes payload) const;
  void Parse(TBytes payload);
  void AddUnit(TBytes unit);  // a whole NAL unit, header included
  void Append(TBytes bytes);
  // A unit of this type begins: the access unit is a key frame when it is an IDR or
  // IRAP slice, and none when it is another picture's slice.
  void Skip(int type);
  // What a whole unit is: a key frame, or a parameter set to keep.
  void Note(TBytes unit);
  void Keep(TParameterSets& sets, TBytes unit);
  void Broken() { broken_ = true; }

  TVideoCodec codec_;
  TSink sink_;
  TParameterSets vps_, sps_, pps_;  // the latest of each id, in-band or from the file
  TBudgetedBytes unit_;  // the access unit under way
  TBudgetedBytes led_;   // a key frame with its sets put before it
  bool overBudget_ = false;
  std::optional<std::uint32_t> timestamp_;
  std::optional<std::uint16_t> nextSequence_;
  bool broken_ = false, oversized_ = false, keyFrame_ = false;
  bool keyFramesOnly_ = false, skipping_ = false, gather_ = true, gatherNext_ = true;
  std::size_t measured_ = 0;  // bytes of the unit under way, while not gathered
  int setsHere_ = 0;  // the kinds of set in the unit under way: 1 VPS, 2 SPS, 4 PPS
  bool fragment_ = false;  // within a fragmented unit
  std::size_t fragmentStart_ = 0;
  TDepacketizerCounts counts_;
};

// Its key frames as the table of formats has them: only their bytes are gathered.
std::unique_ptr<TKeyFrameRebuilder> NalKeyFrames(TVideoCodec codec, TKeyFrameRebuilder::TSink sink,
                                                 const TParameterSets& vps, const TParameterSets& sps,
                                                 const TParameterSets& pps);

}  // namespace quorvel::inspect
