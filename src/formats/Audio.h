#pragma once

// The audio that cameras send beside their pictures, as its RTP payloads show it: RFC
// 3551's static types, AAC as RFC 3640's AAC-hbr and RFC 6416's LATM, and Opus (RFC
// 7587). Each payload is read in place, never past its end; what does not fit a format
// is no evidence of it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Format.h"
#include "packet/ByteReader.h"

namespace quorvel::inspect {

enum class TAudioCodec { Pcmu, Pcma, G722, L16, Aac, Latm, Opus };

// RFC 3551's static audio types a camera sends: the codec, its clock and its channels
// are the type's. nullopt for any other type.
struct TStaticAudio {
  TAudioCodec codec;
  int clockRate;
  int channels;
};
std::optional<TStaticAudio> StaticAudio(int payloadType);

// RFC 3389's comfort noise, which telephony-style senders send in their pauses on RFC
// 3551's static type 13 (CN/8000), in the sequence of the audio it pauses: part of that
// stream, not a stream or a codec of its own.
inline constexpr int kComfortNoiseType = 13;
// Its level byte: the noise's level in dBov (0 to -127); nullopt for a payload without one.
std::optional<int> ComfortNoiseLevel(TBytes payload);

// The channels the first syntax element of an AAC frame (raw_data_block) says: 1 for a
// single channel element, 2 for a pair; nullopt for any other.
std::optional<int> AacChannels(TBytes frame);

// One AAC-hbr payload (RFC 3640: AU-headers-length, then a 13-bit size and a 3-bit
// index for each access unit, then the units), whole: the units' sizes add up to the
// bytes that follow. A unit larger than the rest is a fragment of one, alone.
struct TAacPayload {
  int units = 0;
  bool fragment = false;
  std::optional<int> channels;  // of the first unit, when it is whole
};
// whole: where given, the whole units, as many as fit, in the same walk.
TFit ReadAacHbr(TBytes payload, TAacPayload& out, std::span<TBytes> whole = {});

// One LATM payload as cpresent=0 sends it (RFC 6416): each frame's PayloadLengthInfo,
// bytes of 255 and the one that ends them, then that many bytes; the frames fill it.
// The channels are those of the first frame's first element.
// out: where given, the frames, as many as fit, in the same walk.
TFit ReadLatm(TBytes payload, int& frames, std::optional<int>& channels, std::span<TBytes> out = {});

// One Opus packet (RFC 6716, 3.1): its TOC byte and frame count give its duration, in
// 48 kHz ticks, and say whether it is stereo; a packet that breaks the rules of its code
// (no frames, over 120 ms, lengths past its end) overruns.
struct TOpusPacket {
  int ticks = 0;
  bool stereo = false;
};
TFit ReadOpus(TBytes payload, TOpusPacket& out);

// The sampling frequency index of ISO 14496-3 (1.6.3.4) for a rate; nullopt for one it
// has no index for.
std::optional<int> SamplingIndex(int rate);
// The audio sample rates a dynamic type's clock is taken to be, the nearest of which
// within 3 % a measured clock is; nullopt when none is that near.
std::optional<int> NearestAudioRate(double measured);

// The fmtp values receivers need, in hexadecimal: AudioSpecificConfig of AAC LC
// (object type 2, the rate's index, the channels), and LATM's StreamMuxConfig that
// carries it (one program, one layer, frame length type 0, buffer fullness 255).
std::vector<std::uint8_t> AudioSpecificConfig(int rate, int channels);
std::string AacConfig(int rate, int channels);
std::string LatmConfig(int rate, int channels);
// ISO 14496-3's AAC Profile level for the rate and channels (LATM's profile-level-id).
int AacProfileLevel(int rate, int channels);

}  // namespace quorvel::inspect
