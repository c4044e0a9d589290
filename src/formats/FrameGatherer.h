#pragma once

// The key frames of a format whose packets each carry a descriptor and a piece of one
// frame, a frame's first packet saying it begins and the marker that it ends (VP8's,
// VP9's): the pieces of each key frame, in sequence, handed on whole as a decoder takes
// them. A frame with a packet missing, or too large, is counted and never handed on;
// other frames are only followed. Bounded by kMaxAccessUnitBytes and the process's
// budget of key-frame bytes.

#include <cstdint>
#include <memory>
#include <optional>

#include "Format.h"
#include "packet/ByteBudget.h"

namespace quorvel::inspect {

// What a format's module reads of one packet: whether it fits, whether it begins a
// frame and a key frame, and its piece of the frame (after the descriptor).
struct TFramePiece {
  TFit fit = TFit::No;
  bool start = false, key = false;
  std::optional<TPictureSize> size = std::nullopt;  // where it says one
  TBytes piece{};
};
using TPieceReader = TFramePiece (*)(TBytes payload);

class TFrameGatherer : public TKeyFrameRebuilder {
 public:
  TFrameGatherer(TPieceReader read, TSink sink) : read_(read), sink_(std::move(sink)) {}
  void Add(std::uint16_t sequence, std::uint32_t timestamp, bool marker, TBytes payload) override;

  std::int64_t Complete() const { return complete_; }
  std::int64_t Incomplete() const { return incomplete_; }

 private:
  void End();

  TPieceReader read_;
  TSink sink_;
  std::optional<std::uint32_t> timestamp_;
  std::optional<std::uint16_t> next_;
  bool gathering_ = false, broken_ = false;
  TBudgetedBytes frame_;
  std::int64_t complete_ = 0, incomplete_ = 0;
};

// What the table of formats has of such a format, made from its reader: a payload as
// a frame begins, and the rebuilder.
template <TPieceReader read>
TVideoReading ReadPieceVideo(TBytes payload) {
  const TFramePiece p = read(payload);
  return {p.fit, p.fit == TFit::Fits && p.start, p.key, p.size};
}
template <TPieceReader read>
std::unique_ptr<TKeyFrameRebuilder> PieceKeyFrames(TVideoCodec, TKeyFrameRebuilder::TSink sink, const TParameterSets&,
                                                   const TParameterSets&, const TParameterSets&) {
  return std::make_unique<TFrameGatherer>(read, std::move(sink));
}

}  // namespace quorvel::inspect
