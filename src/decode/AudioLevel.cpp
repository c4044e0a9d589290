/*
 * Turns audio payloads into sums of squares and sample counts, from which a running level and
 * silence state, or a tally of decoded frames, are kept. Three codecs are expanded here; the
 * others go through TAudioDecoder. In TAudioLevel both ways of adding first let Turn close a
 * window that has run its second, then put their payload in the shared window_, so a payload
 * counts towards the window it opens, not the one it ends.
 */
#include "AudioLevel.h"

#include <array>
#include <cctype>
#include <cmath>

#include "packet/Base64.h"

namespace quorvel::decode {
namespace {

// ITU-T G.711's expansions, to 16-bit linear.
int FromMuLaw(std::uint8_t u) {
  // Mu-law bytes travel inverted. 0xFF becomes 0, so t stays 0x84 and the result is 0; 0x00
  // becomes 0xFF, so t is 252 << 7 = 32256 and the result is -32124.
  u = static_cast<std::uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return (u & 0x80) ? 0x84 - t : t - 0x84;
}

int FromALaw(std::uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  // No byte expands to 0: 0xD5 becomes 0x80 and yields 8, the quietest level there is, about -72
  // dBFS.
  t += segment == 0 ? 8 : 0x108;
  if (segment > 1) t <<= segment - 1;
  return (a & 0x80) ? t : -t;
}

TSamples Read(inspect::TAudioCodec codec, inspect::TBytes payload) {
  TSamples s;
  const auto add = [&s](int value) {
    const double v = value / 32768.0;
    s.squares += v * v;
    ++s.count;
  };
  // An odd last byte of L16 is dropped. Whatever is neither L16 nor Pcmu is read as A-law, so
  // callers ask ReadHere first.
  if (codec == inspect::TAudioCodec::L16)
    for (std::size_t i = 0; i + 1 < payload.size(); i += 2)
      add(static_cast<std::int16_t>(payload[i] << 8 | payload[i + 1]));  // network order
  else
    for (const std::uint8_t b : payload) add(codec == inspect::TAudioCodec::Pcmu ? FromMuLaw(b) : FromALaw(b));
  return s;
}

bool ReadHere(inspect::TAudioCodec codec) {
  return codec == inspect::TAudioCodec::Pcmu || codec == inspect::TAudioCodec::Pcma || codec == inspect::TAudioCodec::L16;
}

}  // namespace

TAudioLevel::TAudioLevel(const inspect::TLearnedAudio& audio, TSilenceRules rules) : audio_(audio), rules_(rules) {
  if (ReadHere(audio.codec)) {
    measured_ = true;
    return;
  }
  decoder_ = std::make_unique<TAudioDecoder>(audio.codec, audio.clockRate, audio.channels);
  measured_ = decoder_->Usable();
}

std::optional<TAudioLevel::TTurn> TAudioLevel::Turn(double at) {
  std::optional<TTurn> turn;
  if (windowStart_ < 0) windowStart_ = at;
  // The second that ended: its level, and what it does to the silence.
  if (at >= windowStart_ + 1.0) {
    if (window_.count > 0) {
      // The floor gives all-zero samples -120 dBFS, where log10(0) would be minus infinity.
      level_ = 10.0 * std::log10(std::max(window_.squares / static_cast<double>(window_.count), 1e-12));
      if (*level_ < rules_.threshold) {
        if (!quietSince_) quietSince_ = windowStart_;
        // With 10 seconds asked and quiet windows starting at 0, 1 and so on, the one from 9
        // brings the turn: 9 + 1 - 0 >= 10.
        if (!silent_ && windowStart_ + 1.0 - *quietSince_ >= rules_.seconds) {
          silent_ = true;
          turn = TTurn::Silent;
        }
      } else {
        quietSince_.reset();
        if (silent_) {
          silent_ = false;
          turn = TTurn::Sound;
        }
      }
    }
    window_ = {};
    // The next window starts at this arrival, so a gap in the stream leaves no run of empty
    // windows to close.
    windowStart_ = at;
  }
  return turn;
}

std::optional<TAudioLevel::TTurn> TAudioLevel::AddComfortNoise(inspect::TBytes payload, double at) {
  if (!measured_) return std::nullopt;
  const std::optional<TTurn> turn = Turn(at);
  // The noise stands for the sound of the pause: weighed as a 20 ms frame of it, at its level.
  if (const auto level = inspect::ComfortNoiseLevel(payload)) {
    // 8000 Hz mono gives 160 samples.
    const std::int64_t samples = std::max(1, audio_.clockRate / 50 * audio_.channels);
    window_.squares += std::pow(10.0, *level / 10.0) * static_cast<double>(samples);
    window_.count += samples;
  }
  return turn;
}

std::optional<TAudioLevel::TTurn> TAudioLevel::Add(inspect::TBytes payload, double at) {
  if (!measured_) return std::nullopt;
  const std::optional<TTurn> turn = Turn(at);
  // These codecs have no decoder_: the constructor left it null.
  if (ReadHere(audio_.codec)) {
    const TSamples s = Read(audio_.codec, payload);
    window_.squares += s.squares;
    window_.count += s.count;
    return turn;
  }
  std::array<inspect::TBytes, 16> frames{};
  const std::size_t n = inspect::AudioFrames(audio_.codec, payload, frames);
  for (std::size_t i = 0; i < n; ++i)
    if (const auto s = decoder_->Decode(frames[i])) {
      window_.squares += s->squares;
      window_.count += s->count;
    }
  return turn;
}

TAudioProof::TAudioProof(inspect::TAudioCodec codec, int rate, int channels, std::string_view config) : codec_(codec) {
  if (ReadHere(codec)) return;
  // The config's bytes as far as they are hexadecimal, as a receiver's parser reads them.
  std::size_t digits = 0;
  while (digits < config.size() && std::isxdigit(static_cast<unsigned char>(config[digits]))) ++digits;
  // Only whole pairs of digits are passed on: "121" leaves "12".
  std::vector<std::uint8_t> bytes = *inspect::FromHex(config.substr(0, digits & ~std::size_t{1}));
  // LATM's StreamMuxConfig of version 0 carries the AudioSpecificConfig from its 16th
  // bit on (RFC 6416): the two bytes of AAC LC there.
  if (codec == inspect::TAudioCodec::Latm && !bytes.empty()) {
    std::vector<std::uint8_t> asc;
    inspect::TBitReader in(bytes);
    if (in.Bits(1) == 0) {
      in.Skip(14);
      // Braces evaluate left to right, so the bytes keep their order: 40002410 gives 12 08.
      asc = {static_cast<std::uint8_t>(in.Bits(8)), static_cast<std::uint8_t>(in.Bits(8))};
    }
    // Empty bytes make the decoder fall back on a config built from rate and channels.
    bytes = in.Ok() ? asc : std::vector<std::uint8_t>{};
  }
  decoder_ = std::make_unique<TAudioDecoder>(codec, rate, channels, std::move(bytes));
  result_.decoder = decoder_->Usable();
}

void TAudioProof::Add(inspect::TBytes payload) {
  if (!result_.decoder || result_.offered >= kMaxFrames) return;
  std::array<inspect::TBytes, 16> frames{};
  const std::size_t n = inspect::AudioFrames(codec_, payload, frames);
  // The limit is checked again for each frame, as one payload may hold several: with 198 offered,
  // a payload of five adds two.
  for (std::size_t i = 0; i < n && result_.offered < kMaxFrames; ++i) {
    ++result_.offered;
    if (decoder_->Decode(frames[i])) ++result_.decoded;
    else result_.refusal = decoder_->Refusal();
  }
}

}  // namespace quorvel::decode
