#pragma once

// Every payload format the companion knows, one row each: how an rtpmap names it and a
// person does, its clock and channels, how its payloads read (those of dynamic audio
// types, whose format only the payloads tell), what a decoder and each receiver's
// pipeline are given for it. What only one format does lives in its own module (Nal,
// Audio); what every command asks of a format is asked here. A new format is a module,
// a row and its tests.

#include <array>
#include <functional>
#include <memory>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Audio.h"
#include "Format.h"
#include "Nal.h"

namespace quorvel::inspect {

// What one payload reads as, as a format: whether it fits, the channels it says, the
// ticks of its clock it holds (0 where it does not say: a fragment's), and the frames a
// decoder takes from it, put into the span given (as many as fit).
struct TAudioReading {
  TFit fit = TFit::No;
  std::optional<int> channels = std::nullopt;
  std::int64_t ticks = 0;
  std::size_t frames = 0;
};
using TAudioReader = TAudioReading (*)(TBytes payload, std::span<TBytes> frames);
// The fmtp parameters a receiver needs of a stream of the rate and channels, in order.
using TFormatParameters = std::vector<std::pair<std::string, std::string>>;
using TParametersWriter = TFormatParameters (*)(int rate, int channels);

struct TPayloadFormat {
  std::variant<TVideoCodec, TAudioCodec> codec;
  std::string_view encoding;  // the rtpmap's name, as senders write it
  std::string_view text;      // for people
  // The rtpmap's clock: 90 kHz for video, a static type's; 0 where it is the stream's
  // own, measured (AAC's, and L16's on a dynamic type).
  int clockRate = 0;
  std::optional<int> staticType = std::nullopt;  // RFC 3551's, of a video format that has one
  // Its payloads are read on its static type only: a header too short to tell it by on
  // any other (Motion JPEG's).
  bool staticOnly = false;
  // Of a video format: its key frames rebuilt for the decoder; and, of one that sends a
  // frame at a time, how its payloads read and the words a report has for them.
  TRebuilderMaker rebuild = nullptr;
  TVideoReader readVideo = nullptr;
  TVideoWords videoWords = nullptr;
  // Its rtpmap names the channels, even one; and, where it names them whatever is sent
  // (RFC 7587: opus/48000/2), how many.
  bool namesChannels = false;
  std::optional<int> namedChannels = std::nullopt;
  // Of a dynamic audio type: its payloads as they read. holdsTime: the ticks a payload
  // holds are the time it covers, so that the clock is measured at the end of it (a
  // packet leaves once its last frame is whole). samples: the payload is its samples,
  // 2 bytes of each channel, so its ticks are bytes and the step says the channels.
  TAudioReader read = nullptr;
  bool holdsTime = false, samples = false;
  TParametersWriter parameters = nullptr;  // its fmtp's; none where it needs none
  // libavcodec's decoder, by name; empty where this program reads the samples itself.
  std::string_view decoder{};
  int decoderRate = 0;  // the rate the decoder is told where it is not the clock's
  // GStreamer's depayloader, parser and decoder; Janus's streaming plugin's codec name,
  // empty where it relays none of it (browsers decode no AAC and no L16 over WebRTC).
  std::string_view gstreamer{}, janus{};
};

inline constexpr std::size_t kPayloadFormats = 13;
extern const std::array<TPayloadFormat, kPayloadFormats> kFormats;

const TPayloadFormat& FormatOf(TVideoCodec codec);
const TPayloadFormat& FormatOf(TAudioCodec codec);

// The encoding name of its rtpmap line: "H264", "H265"; and for people: "H.264".
std::string_view CodecName(TVideoCodec codec);
std::string CodecText(TVideoCodec codec);
// The encoding name of its rtpmap line: "PCMU", "mpeg4-generic", "MP4A-LATM", "opus".
std::string_view AudioEncoding(TAudioCodec codec);
// For people: "PCMU", "AAC", "AAC (LATM)", "Opus".
std::string_view AudioText(TAudioCodec codec);
// The codec of an rtpmap's encoding name, in any case; nullopt for one of none here.
std::optional<TAudioCodec> AudioCodecNamed(std::string_view encoding);
// The frames a decoder takes from one payload of the codec: AAC-hbr's access units
// (none from a fragment), LATM's frames, the payload itself for the others; at most
// out.size(), the count returned. Never past the payload's end.
std::size_t AudioFrames(TAudioCodec codec, TBytes payload, std::span<TBytes> out);

// The dynamic audio formats, which the payloads of a dynamic type are read as, in the
// table's order: the observation keeps its figures of each by this index.
inline constexpr std::size_t kDynamicAudioFormats = 4;
extern const std::array<const TPayloadFormat*, kDynamicAudioFormats> kDynamicAudio;

// The video formats that send a frame at a time, in the table's order: the observation
// keeps its figures of each by this index.
inline constexpr std::size_t kFrameVideoFormats = 3;
extern const std::array<const TPayloadFormat*, kFrameVideoFormats> kFrameVideo;
// A codec's index among them; nullopt for H.264's and H.265's.
std::optional<std::size_t> FrameVideoIndex(TVideoCodec codec);

}  // namespace quorvel::inspect
