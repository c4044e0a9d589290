#include "Depacketize.h"

#include <algorithm>

namespace quorvel::inspect {
namespace {

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
// What a buffer keeps of its room between units: the rest goes back to the budget, so
// that thousands of streams hold little while they do not gather a key frame.
constexpr std::size_t kKeptBytes = 16 << 10;

// The payload formats' packet types beside single NAL units.
constexpr int kStapA = 24, kFuA = 28, kAp = 48, kFu = 49, kPaci = 50;
bool Interleaved264(int type) { return type == 25 || type == 26 || type == 27 || type == 29; }

}  // namespace

TDepacketizer::TDepacketizer(TVideoCodec codec, TSink sink, const TParameterSets& vps, const TParameterSets& sps,
                             const TParameterSets& pps)
    : codec_(codec), sink_(std::move(sink)), vps_(vps), sps_(sps), pps_(pps) {}

void TDepacketizer::Begin(std::uint32_t timestamp) {
  timestamp_ = timestamp;
  unit_.Clear(kKeptBytes);
  broken_ = oversized_ = overBudget_ = keyFrame_ = fragment_ = skipping_ = false;
  gather_ = gatherNext_;
  measured_ = 0;
  setsHere_ = 0;
}

bool TDepacketizer::BeginsAccessUnit(TBytes payload) const {
  if (codec_ == TVideoCodec::H265) {
    if (payload.size() < 3) return false;
    const int type = (payload[0] >> 1) & 0x3F;
    if ((type >= 32 && type <= 35) || type == 39 || type == kAp) return true;  // sets, delimiter, prefix SEI
    if (type < 32) return payload[2] & 0x80;                                    // first_slice_segment_in_pic_flag
    return type == kFu && payload.size() > 3 && (payload[2] & 0x80) && ((payload[2] & 0x3F) >= 32 || (payload[3] & 0x80));
  }
  if (payload.size() < 2) return false;
  const int type = payload[0] & 0x1F;
  if ((type >= 6 && type <= 9) || type == kStapA) return true;  // SEI, sets, delimiter
  if (type >= 1 && type <= 5) return payload[1] & 0x80;          // first_mb_in_slice 0
  return type == kFuA && payload.size() > 2 && (payload[1] & 0x80) &&
         ((payload[1] & 0x1F) > 5 || (payload[1] & 0x1F) == 0 || (payload[2] & 0x80));
}

void TDepacketizer::Add(std::uint16_t sequence, std::uint32_t timestamp, bool marker, TBytes payload) {
  // The first packet heard may be the middle of a picture whose start went by: that unit
  // is not whole, though no sequence number says so. Its sets are kept all the same.
  if (!nextSequence_ && !BeginsAccessUnit(payload)) {
    Begin(timestamp);
    Broken();
  }
  const bool gap = nextSequence_ && sequence != *nextSequence_;
  nextSequence_ = static_cast<std::uint16_t>(sequence + 1);
  if (timestamp_ && timestamp != *timestamp_) {
    // The unit before ended without its marker: what was lost may have been its end.
    if (gap) Broken();
    Flush();
  }
  if (!timestamp_) Begin(timestamp);
  // A packet lost within the unit, or before its first packet here.
  if (gap) Broken();
  Parse(payload);
  if (marker) Flush();
}

void TDepacketizer::Parse(TBytes payload) {
  const bool h265 = codec_ == TVideoCodec::H265;
  if (payload.size() < (h265 ? 2u : 1u) || (payload[0] & 0x80)) return Broken();
  const int type = h265 ? (payload[0] >> 1) & 0x3F : payload[0] & 0x1F;
  if (!h265 && Interleaved264(type)) {
    ++counts_.unsupported;
    return Broken();
  }
  if (h265 && type == kPaci) {
    ++counts_.unsupported;
    return Broken();
  }
  if ((!h265 && type >= 1 && type <= 23) || (h265 && type < kAp)) {
    if (fragment_) Broken();  // a fragmented unit left without its end
    fragment_ = false;
    return AddUnit(payload);
  }
  if ((!h265 && type == kStapA) || (h265 && type == kAp)) {
    if (fragment_) Broken();
    fragment_ = false;
    TByteReader reader(payload);
    reader.Skip(h265 ? 2 : 1);
    while (reader.Left() > 0) {
      const TBytes unit = reader.Bytes(reader.U16());
      if (!reader.Ok() || unit.empty()) return Broken();
      AddUnit(unit);
    }
    return;
  }
  if ((!h265 && type == kFuA) || (h265 && type == kFu)) {
    const std::size_t headerBytes = h265 ? 3 : 2;
    if (payload.size() <= headerBytes) return Broken();
    const std::uint8_t fu = payload[headerBytes - 1];
    const bool start = fu & 0x80, end = fu & 0x40;
    if (start) {
      if (fragment_) Broken();  // the one before never ended
      Skip(h265 ? fu & 0x3F : fu & 0x1F);
      fragment_ = true;
      fragmentStart_ = unit_.size();
      Append(kStartCode);
      if (h265) {
        const std::uint8_t header[] = {static_cast<std::uint8_t>((payload[0] & 0x81) | ((fu & 0x3F) << 1)), payload[1]};
        Append(header);
      } else {
        const std::uint8_t header[] = {static_cast<std::uint8_t>((payload[0] & 0xE0) | (fu & 0x1F))};
        Append(header);
      }
    } else if (!fragment_) {
      return Broken();  // its start was lost
    }
    Append(payload.subspan(headerBytes));
    if (end) {
      fragment_ = false;
      if (!oversized_ && !skipping_ && gather_) Note(unit_.View().subspan(fragmentStart_ + sizeof kStartCode));
    }
    return;
  }
  Broken();  // no type of the payload format
}

void TDepacketizer::Skip(int type) {
  const TNalKind kind = KindOf(codec_, type);
  if (keyFramesOnly_ && kind == TNalKind::Frame) skipping_ = true;
  // Known from the first fragment, for a unit only measured.
  if (kind == TNalKind::KeyFrame) keyFrame_ = true;
}

void TDepacketizer::Append(TBytes bytes) {
  if (skipping_) return;
  if (!gather_) {
    measured_ += bytes.size();
    oversized_ = oversized_ || measured_ > kMaxAccessUnitBytes;
    return;
  }
  if (oversized_ || unit_.size() + bytes.size() > kMaxAccessUnitBytes) {
    oversized_ = true;
    return;
  }
  if (!unit_.Append(bytes)) oversized_ = overBudget_ = true;
}

void TDepacketizer::AddUnit(TBytes unit) {
  Skip(codec_ == TVideoCodec::H265 ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F);
  Append(kStartCode);
  Append(unit);
  if (!oversized_) Note(unit);
}

void TDepacketizer::Note(TBytes unit) {
  if (unit.empty()) return;
  const bool h265 = codec_ == TVideoCodec::H265;
  const int type = h265 ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
  switch (KindOf(codec_, type)) {
    case TNalKind::KeyFrame:
      keyFrame_ = true;
      break;
    case TNalKind::VideoParameterSet:
      Keep(vps_, unit);
      setsHere_ |= 1;
      break;
    case TNalKind::SequenceParameterSet:
      Keep(sps_, unit);
      setsHere_ |= 2;
      break;
    case TNalKind::PictureParameterSet:
      Keep(pps_, unit);
      setsHere_ |= 4;
      break;
    default:
      break;
  }
}

void TDepacketizer::Keep(TParameterSets& sets, TBytes unit) {
  if (unit.size() > kMaxParameterSetBytes) return;
  // The newest last, so that of two with one id a decoder keeps the newer.
  const auto same = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return std::ranges::equal(s, unit); });
  // One that came before moves to the end as it is: the sets come with every key frame,
  // and their copies would cost an allocation each time.
  if (same != sets.end()) {
    std::rotate(same, same + 1, sets.end());
    return;
  }
  if (sets.size() == kMaxParameterSets) sets.erase(sets.begin());
  sets.emplace_back(unit.begin(), unit.end());
}

namespace {

// H.264's and H.265's key frames: only their bytes are gathered, and only once one was
// measured whole and not too large, and measured again after one that was: copying
// megabytes each second of a key frame that cannot be decoded would cost packets.
class TNalKeyFrames final : public TKeyFrameRebuilder {
 public:
  TNalKeyFrames(TVideoCodec codec, TSink sink, const TParameterSets& vps, const TParameterSets& sps,
                const TParameterSets& pps)
      : depacketizer_(
            codec, [sink = std::move(sink)](const TAccessUnit& unit) {
              if (unit.keyFrame) sink(unit.timestamp, unit.bytes);
            },
            vps, sps, pps) {
    depacketizer_.KeyFramesOnly();
    depacketizer_.Gather(false);
  }
  void Add(std::uint16_t sequence, std::uint32_t timestamp, bool marker, TBytes payload) override {
    const TDepacketizerCounts before = depacketizer_.Counts();
    depacketizer_.Add(sequence, timestamp, marker, payload);
    const TDepacketizerCounts& after = depacketizer_.Counts();
    if (after.oversized > before.oversized) depacketizer_.Gather(false);
    else if (after.keyFrames > before.keyFrames) depacketizer_.Gather(true);
  }

 private:
  TDepacketizer depacketizer_;
};

}  // namespace

std::unique_ptr<TKeyFrameRebuilder> NalKeyFrames(TVideoCodec codec, TKeyFrameRebuilder::TSink sink,
                                                 const TParameterSets& vps, const TParameterSets& sps,
                                                 const TParameterSets& pps) {
  return std::make_unique<TNalKeyFrames>(codec, std::move(sink), vps, sps, pps);
}

void TDepacketizer::Flush() {
  if (!timestamp_) return;
  const std::uint32_t timestamp = *timestamp_;
  timestamp_.reset();
  if (oversized_) {
    ++counts_.oversized;
    counts_.overBudget += overBudget_;
    unit_.Release();
    return;
  }
  if (broken_ || fragment_) {
    ++counts_.incomplete;
    return;
  }
  if (skipping_ || !gather_) {
    ++counts_.complete;
    counts_.keyFrames += keyFrame_;
    return;
  }
  if (unit_.empty()) return;
  ++counts_.complete;
  counts_.keyFrames += keyFrame_;
  const int needed = codec_ == TVideoCodec::H265 ? 7 : 6;
  if (!keyFrame_ || (setsHere_ & needed) == needed) {
    sink_({timestamp, keyFrame_, unit_.View()});
    // A stream that falls silent after it keeps no large room.
    unit_.Clear(kKeptBytes);
    return;
  }
  // A key frame without its sets: those known go before it, as a decoder needs them.
  bool room = true;
  for (const TParameterSets* sets : {&vps_, &sps_, &pps_})
    for (const auto& set : *sets) room = room && led_.Append(kStartCode) && led_.Append(set);
  room = room && led_.Append(unit_.View());
  if (room) sink_({timestamp, true, led_.View()});
  else ++counts_.overBudget;
  led_.Release();
  unit_.Clear(kKeptBytes);
}

}  // namespace quorvel::inspect
