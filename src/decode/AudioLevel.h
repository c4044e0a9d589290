#pragma once

// How loud an audio stream is, from its samples as they arrive: the level of each second
// (RMS against full scale, in dBFS), and whether it has stayed below the silence
// threshold for as long as the rule asks, as ffmpeg's silencedetect tells it. G.711 and
// L16 are read here; AAC, Opus and G.722 where the build has a decoder.

#include <memory>
#include <optional>

#include "Decoder.h"
#include "learn/Learn.h"

namespace quorvel::decode {

struct TSilenceRules {
  double seconds = 10;     // how long below the threshold makes silence
  double threshold = -60;  // dBFS
};

class TAudioLevel {
 public:
  TAudioLevel(const inspect::TLearnedAudio& audio, TSilenceRules rules);
  // Whether its samples can be had: false for a codec this build cannot decode.
  bool Measured() const { return measured_; }
  enum class TTurn { Silent, Sound };
  // One payload of the stream, arrived at that time; the turn a second that ended with
  // it brought.
  std::optional<TTurn> Add(inspect::TBytes payload, double at);
  // One comfort noise payload of the stream (RFC 3389): the pause's sound is its level.
  std::optional<TTurn> AddComfortNoise(inspect::TBytes payload, double at);
  // The level of the last whole second; nullopt before one.
  std::optional<double> Level() const { return level_; }
  bool Silent() const { return silent_; }
  double QuietSince() const { return quietSince_.value_or(0); }

 private:
  // The turn that the second ending before at brings, if one ended.
  std::optional<TTurn> Turn(double at);
  inspect::TLearnedAudio audio_;
  TSilenceRules rules_;
  std::unique_ptr<TAudioDecoder> decoder_;
  bool measured_ = false;
  double windowStart_ = -1;
  TSamples window_;
  std::optional<double> level_, quietSince_;
  bool silent_ = false;
};

// Frames through a real decoder as a file describes them (its codec, rate and
// channels), the first kMaxFrames of the stream: the proof of what the packets suggest.
// G.711 and L16 need none, and prove nothing here.
class TAudioProof {
 public:
  // config: the fmtp's, in hexadecimal (AAC-hbr's AudioSpecificConfig, LATM's
  // StreamMuxConfig); empty: the one of the rate and channels.
  TAudioProof(inspect::TAudioCodec codec, int rate, int channels, std::string_view config = {});
  void Add(inspect::TBytes payload);
  inspect::TAudioDecoding Result() const { return result_; }
  static constexpr std::int64_t kMaxFrames = 200;

 private:
  inspect::TAudioCodec codec_;
  std::unique_ptr<TAudioDecoder> decoder_;
  inspect::TAudioDecoding result_;
};

}  // namespace quorvel::decode
