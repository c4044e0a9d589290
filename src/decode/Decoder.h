#pragma once

// A real decoder for the key frames of a stream: each one, with the parameter sets
// before it, decoded on its own, as a receiver that joins at it would. Linux builds
// have libavcodec's, loaded only when something is decoded; the Windows builds have
// none, and say so.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packet/ByteReader.h"
#include "formats/Nal.h"
#include "formats/PayloadFormats.h"
#include "verdict/StreamCheck.h"

namespace quorvel::decode {

// False where the build has no decoder, or where the system lacks the libraries it
// loads at its first use.
bool HaveDecoder();
// Why there is none, to follow "needs a decoder, and "; empty when there is one.
std::string DecoderMissing();
// The same as a report says it after "not decoded: ", with the cure where there is one.
std::string NoDecoder();

// A picture as 8-bit RGB, rows from the top, three bytes a pixel.
struct TPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// The largest picture decoded. A key frame whose parameter sets declare a larger one is
// not handed to the decoder, which would take a second and hundreds of MiB for each (a
// forged stream's choice).
inline constexpr std::int64_t kMaxPixels = inspect::kMaxDecodedPixels;

struct TDecodeResult {
  std::optional<inspect::TPictureSize> tooLarge = std::nullopt;  // its size, when it was larger than kMaxPixels
  std::optional<inspect::TPictureSize> size = std::nullopt;  // of the picture decoded; nullopt: refused
  std::string refusal;  // the decoder's words, when it refused
  std::optional<TPicture> picture = std::nullopt;  // scaled, when asked for
};

class TKeyFrameDecoder {
 public:
  explicit TKeyFrameDecoder(inspect::TVideoCodec codec);
  ~TKeyFrameDecoder();
  TKeyFrameDecoder(const TKeyFrameDecoder&) = delete;
  TKeyFrameDecoder& operator=(const TKeyFrameDecoder&) = delete;

  // One access unit as Annex B, its parameter sets first. pictureWidth: the picture is
  // made at most this wide and this tall, keeping its proportions; 0, none is made.
  TDecodeResult Decode(inspect::TBytes accessUnit, int pictureWidth);

 private:
  inspect::TVideoCodec codec_;
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// The energy of decoded samples: the sum of their squares at full scale 1.0, and
// their count (of every channel).
struct TSamples {
  double squares = 0;
  std::int64_t count = 0;
};

// libavcodec's decoder of an audio codec that needs one: AAC (raw frames, with the
// AudioSpecificConfig of its rate and channels), Opus, G.722. G.711 and L16 are read
// without one (AudioLevel.h).
class TAudioDecoder {
 public:
  // config: AAC's AudioSpecificConfig as a file gives it; empty: the one of the rate and
  // channels, of AAC LC.
  TAudioDecoder(inspect::TAudioCodec codec, int rate, int channels, std::vector<std::uint8_t> config = {});
  ~TAudioDecoder();
  TAudioDecoder(const TAudioDecoder&) = delete;
  TAudioDecoder& operator=(const TAudioDecoder&) = delete;
  // False where the build or the system has none.
  bool Usable() const;
  // One frame's samples; nullopt when the decoder refused it, with its words.
  std::optional<TSamples> Decode(inspect::TBytes frame);
  const std::string& Refusal() const { return refusal_; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  std::string refusal_;
};

}  // namespace quorvel::decode
