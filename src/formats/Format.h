#pragma once

// What a payload format's module offers the table of formats (PayloadFormats.h): how its
// payloads fit, and for a video format, how its key frames are rebuilt and how the
// payloads of one that sends a frame at a time read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Nal.h"
#include "packet/ByteReader.h"

namespace quorvel::inspect {

enum class TFit { Fits, No, Overruns };

// A video format's pictures where a receiver can start, rebuilt from its packets in the
// order they arrive, each handed to the sink whole with its timestamp; what a packet
// missing breaks is never handed on. Bounded as the format's module bounds its frames.
class TKeyFrameRebuilder {
 public:
  using TSink = std::function<void(std::uint32_t timestamp, TBytes frame)>;
  virtual ~TKeyFrameRebuilder() = default;
  virtual void Add(std::uint16_t sequence, std::uint32_t timestamp, bool marker, TBytes payload) = 0;
  // The format of the frames it hands on, for the decoder, where it is not its own: a
  // transport stream's video, once its PMT has said; nullopt before.
  virtual std::optional<TVideoCodec> Carried() const { return std::nullopt; }
};
// sets: those a file carries (H.264's and H.265's sprop-*), for a format that has them.
using TRebuilderMaker = std::unique_ptr<TKeyFrameRebuilder> (*)(TVideoCodec codec, TKeyFrameRebuilder::TSink sink,
                                                                const TParameterSets& vps, const TParameterSets& sps,
                                                                const TParameterSets& pps);

// What one payload of a video format that sends a frame at a time (Motion JPEG's) says
// of it: whether it fits, whether it begins a frame, one a receiver can start at, and
// the picture size where it says one.
struct TVideoReading {
  TFit fit = TFit::No;
  bool starts = false, key = false;
  std::optional<TPictureSize> size = std::nullopt;
};
using TVideoReader = TVideoReading (*)(TBytes payload);
// A report's words for what a frame's first payload says (its first kVideoHeadBytes).
inline constexpr std::size_t kVideoHeadBytes = 16;
using TVideoWords = std::string (*)(TBytes head);

}  // namespace quorvel::inspect
