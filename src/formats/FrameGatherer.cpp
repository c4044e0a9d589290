#include "FrameGatherer.h"

#include "Depacketize.h"

namespace quorvel::inspect {

void TFrameGatherer::Add(std::uint16_t sequence, std::uint32_t timestamp, bool marker, TBytes payload) {
  if (timestamp_ && *timestamp_ != timestamp) End();  // the frame before lost its last packet
  const TFramePiece read = read_(payload);
  if (read.fit == TFit::Fits && read.start) {
    if (timestamp_) End();
    timestamp_ = timestamp;
    gathering_ = read.key;
    broken_ = false;
  } else if (!timestamp_ || (next_ && sequence != *next_) || read.fit != TFit::Fits) {
    broken_ = true;  // a packet of it missing, or no frame begun
  }
  next_ = static_cast<std::uint16_t>(sequence + 1);
  if (!timestamp_) timestamp_ = timestamp;
  if (gathering_ && !broken_ &&
      (frame_.size() + read.piece.size() > kMaxAccessUnitBytes || !frame_.Append(read.piece)))
    broken_ = true;
  if (marker) End();
}

void TFrameGatherer::End() {
  if (gathering_) {
    if (!broken_ && !frame_.empty()) {
      ++complete_;
      sink_(*timestamp_, frame_.View());
    } else {
      ++incomplete_;
    }
  }
  frame_.Clear();
  timestamp_.reset();
  gathering_ = broken_ = false;
}

}  // namespace quorvel::inspect
