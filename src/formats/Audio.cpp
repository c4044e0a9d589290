#include "Audio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "packet/Base64.h"

namespace quorvel::inspect {
namespace {

// RFC 3551, table 4: G.722's clock is 8000 though it samples at 16 kHz, an error of the
// first RFC kept for compatibility.
constexpr std::pair<int, TStaticAudio> kStatic[] = {
    {0, {TAudioCodec::Pcmu, 8000, 1}},
    {8, {TAudioCodec::Pcma, 8000, 1}},
    {9, {TAudioCodec::G722, 8000, 1}},
    {10, {TAudioCodec::L16, 44100, 2}},
    {11, {TAudioCodec::L16, 44100, 1}},
};

// ISO 14496-3, table 1.18.
constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

class TBitWriter {
 public:
  void Put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | ((value >> i) & 1) << (7 - used_ % 8));
      ++used_;
    }
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

// AudioSpecificConfig of AAC LC: object type 2, the rate's index, the channels, and
// GASpecificConfig's three flags clear (1024-sample frames, no core, no extension).
void PutAacLc(TBitWriter& out, int rate, int channels) {
  out.Put(2, 5);
  out.Put(static_cast<std::uint32_t>(SamplingIndex(rate).value_or(15)), 4);
  out.Put(static_cast<std::uint32_t>(channels), 4);
  out.Put(0, 3);
}

}  // namespace

std::optional<TStaticAudio> StaticAudio(int payloadType) {
  for (const auto& [type, audio] : kStatic)
    if (type == payloadType) return audio;
  return std::nullopt;
}

std::optional<int> ComfortNoiseLevel(TBytes payload) {
  // The level's top bit is reserved (RFC 3389, 3.1).
  if (payload.empty() || payload[0] > 127) return std::nullopt;
  return -static_cast<int>(payload[0]);
}

std::optional<int> AacChannels(TBytes frame) {
  if (frame.empty()) return std::nullopt;
  switch (frame[0] >> 5) {  // id_syn_ele
    case 0: return 1;       // a single channel element
    case 1: return 2;       // a channel pair element
    default: return std::nullopt;
  }
}

TFit ReadAacHbr(TBytes payload, TAacPayload& out, std::span<TBytes> whole) {
  TByteReader in(payload);
  const std::uint16_t headerBits = in.U16();
  // sizelength 13 + indexlength 3: 16 bits a unit.
  if (!in.Ok() || headerBits == 0 || headerBits % 16 != 0) return TFit::No;
  const int units = headerBits / 16;
  TByteReader headers(in.Bytes(static_cast<std::size_t>(units) * 2));
  if (!in.Ok()) return TFit::Overruns;
  std::size_t total = 0, first = 0;
  for (int i = 0; i < units; ++i) {
    const std::uint16_t header = headers.U16();
    if (i > 0 && (header & 7) != 0) return TFit::No;  // AU-Index-delta: 0 for units in order
    const std::size_t size = header >> 3;
    if (i == 0) first = size;
    total += size;
  }
  out = {units, false, std::nullopt};
  const std::size_t rest = in.Left();
  if (units == 1 && first > rest) {
    out.fragment = true;
    return TFit::Fits;
  }
  if (total > rest) return TFit::Overruns;
  if (total < rest) return TFit::No;
  out.channels = AacChannels(in.Rest().first(first));
  TByteReader sizes(payload.subspan(2, static_cast<std::size_t>(units) * 2));
  for (std::size_t i = 0; i < std::min(whole.size(), static_cast<std::size_t>(units)); ++i) whole[i] = in.Bytes(sizes.U16() >> 3);
  return TFit::Fits;
}

TFit ReadLatm(TBytes payload, int& frames, std::optional<int>& channels, std::span<TBytes> out) {
  TByteReader in(payload);
  channels.reset();
  frames = 0;
  bool firstFrame = true;
  while (in.Left() > 0) {
    std::size_t length = 0;
    std::uint8_t b = 0;
    do {
      b = in.U8();
      length += b;
    } while (in.Ok() && b == 255);
    if (!in.Ok()) return TFit::Overruns;  // a length run that never ends
    if (length > in.Left()) return firstFrame ? TFit::No : TFit::Overruns;  // the first may be a fragment
    const TBytes frame = in.Bytes(length);
    if (firstFrame) channels = AacChannels(frame);
    if (static_cast<std::size_t>(frames) < out.size()) out[static_cast<std::size_t>(frames)] = frame;
    firstFrame = false;
    ++frames;
  }
  return firstFrame ? TFit::No : TFit::Fits;
}

TFit ReadOpus(TBytes payload, TOpusPacket& out) {
  TByteReader in(payload);
  const std::uint8_t toc = in.U8();
  if (!in.Ok()) return TFit::No;
  const int config = toc >> 3;
  constexpr int kSilk[] = {480, 960, 1920, 2880}, kHybrid[] = {480, 960}, kCelt[] = {120, 240, 480, 960};
  const int frame = config < 12 ? kSilk[config % 4] : config < 16 ? kHybrid[config % 2] : kCelt[config % 4];
  out.stereo = (toc >> 2 & 1) != 0;
  int frames = 1;
  switch (toc & 3) {
    case 0:
      break;
    case 1:  // two frames of one size
      if (in.Left() % 2 != 0) return TFit::Overruns;
      frames = 2;
      break;
    case 2: {  // two frames, the first's size given
      std::size_t first = in.U8();
      if (first >= 252) first += std::size_t{in.U8()} * 4;
      if (!in.Ok() || first > in.Left()) return TFit::Overruns;
      frames = 2;
      break;
    }
    default: {  // any number of frames, sizes given or alike, padding
      const std::uint8_t count = in.U8();
      frames = count & 0x3F;
      if (!in.Ok() || frames == 0 || frames * frame > 5760) return TFit::Overruns;  // RFC 6716: at most 120 ms
      std::size_t padding = 0;
      if (count & 0x40)
        for (std::uint8_t p = 255; p == 255 && in.Ok();) {
          p = in.U8();
          padding += p == 255 ? 254 : p;
        }
      std::size_t sizes = 0;
      if (count & 0x80)
        for (int i = 0; i + 1 < frames && in.Ok(); ++i) {
          std::size_t size = in.U8();
          if (size >= 252) size += std::size_t{in.U8()} * 4;
          sizes += size;
        }
      if (!in.Ok() || sizes + padding > in.Left()) return TFit::Overruns;
      if (!(count & 0x80) && (in.Left() - padding) % static_cast<std::size_t>(frames) != 0) return TFit::Overruns;
    }
  }
  out.ticks = frames * frame;
  return TFit::Fits;
}

std::optional<int> SamplingIndex(int rate) {
  for (std::size_t i = 0; i < std::size(kRates); ++i)
    if (kRates[i] == rate) return static_cast<int>(i);
  return std::nullopt;
}

std::optional<int> NearestAudioRate(double measured) {
  for (const int rate : kRates)
    if (rate != 7350 && std::abs(measured / rate - 1.0) <= 0.03) return rate;
  return std::nullopt;
}

std::vector<std::uint8_t> AudioSpecificConfig(int rate, int channels) {
  TBitWriter out;
  PutAacLc(out, rate, channels);
  return out.Bytes();
}

std::string AacConfig(int rate, int channels) { return Hex(AudioSpecificConfig(rate, channels), true); }

std::string LatmConfig(int rate, int channels) {
  TBitWriter out;
  out.Put(0, 1);  // audioMuxVersion
  out.Put(1, 1);  // allStreamsSameTimeFraming
  out.Put(0, 6);  // numSubFrames: one
  out.Put(0, 4);  // numProgram: one
  out.Put(0, 3);  // numLayer: one
  PutAacLc(out, rate, channels);
  out.Put(0, 3);     // frameLengthType: 0, any length
  out.Put(0xFF, 8);  // latmBufferFullness
  out.Put(0, 1);     // otherDataPresent
  out.Put(0, 1);     // crcCheckPresent
  return Hex(out.Bytes(), false);
}

int AacProfileLevel(int rate, int channels) {
  if (rate <= 24000 && channels <= 2) return 0x28;
  if (rate <= 48000 && channels <= 2) return 0x29;
  if (rate <= 48000 && channels <= 5) return 0x2A;
  return 0x2B;
}

}  // namespace quorvel::inspect
