// The Windows builds: no decoder is built in. What needs one says so and does without.

#include "Decoder.h"

namespace quorvel::decode {

bool HaveDecoder() { return false; }
std::string DecoderMissing() { return "this build has none"; }
std::string NoDecoder() { return "this build has no decoder"; }

struct TKeyFrameDecoder::TImpl {};

TKeyFrameDecoder::TKeyFrameDecoder(inspect::TVideoCodec codec) : codec_(codec) {}
TKeyFrameDecoder::~TKeyFrameDecoder() = default;

TDecodeResult TKeyFrameDecoder::Decode(inspect::TBytes, int) {
  TDecodeResult result;
  result.refusal = "this build has no decoder";
  return result;
}

struct TAudioDecoder::TImpl {};
TAudioDecoder::TAudioDecoder(inspect::TAudioCodec, int, int, std::vector<std::uint8_t>) {}
TAudioDecoder::~TAudioDecoder() = default;
bool TAudioDecoder::Usable() const { return false; }
std::optional<TSamples> TAudioDecoder::Decode(inspect::TBytes) { return std::nullopt; }

}  // namespace quorvel::decode
