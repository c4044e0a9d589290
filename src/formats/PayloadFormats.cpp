/*
 * Holds one table, kFormats, that describes each payload format, and answers lookups from it by
 * codec or by encoding name. The audio readers above the table bring different payload parsers to
 * one signature, payload in and TAudioReading out, so that a row can name its reader and
 * AudioFrames can call it without knowing the codec. kDynamicAudio and kFrameVideo are lists of
 * pointers to the rows that have a reader of their kind. A new codec therefore needs its row, and
 * the sizes of those lists may have to grow with it.
 */
#include "PayloadFormats.h"

#include <algorithm>

#include "Depacketize.h"
#include "Jpeg.h"
#include "Mp2t.h"
#include "Vp8.h"
#include "Vp9.h"

namespace quorvel::inspect {
namespace {

TAudioReading AsAacHbr(TBytes payload, std::span<TBytes> frames) {
  TAacPayload aac;
  TAudioReading r{ReadAacHbr(payload, aac, frames)};
  r.channels = aac.channels;
  // A fragment is not a whole access unit, so it adds neither time nor frames here.
  if (r.fit == TFit::Fits && !aac.fragment) {
    // An AAC access unit is counted as 1024 samples. ticks covers all units even when frames has
    // less room: 3 units with room for 2 give 3072 ticks and 2 frames.
    r.ticks = std::int64_t{1024} * aac.units;
    r.frames = std::min<std::size_t>(static_cast<std::size_t>(aac.units), frames.size());
  }
  return r;
}

TAudioReading AsLatm(TBytes payload, std::span<TBytes> frames) {
  int count = 0;
  TAudioReading r;
  // Runs before the test because it fills count and r.channels by reference.
  r.fit = ReadLatm(payload, count, r.channels, frames);
  if (r.fit == TFit::Fits) {
    r.ticks = std::int64_t{1024} * count;
    r.frames = std::min<std::size_t>(static_cast<std::size_t>(count), frames.size());
  }
  return r;
}

// A payload a decoder takes whole, whatever it makes of it.
TAudioReading Whole(TFit fit, TBytes payload, std::span<TBytes> frames) {
  TAudioReading r{fit};
  // The frame is handed over whatever fit says, so callers that care must look at fit as well. An
  // empty span is allowed and leaves only the verdict.
  if (!frames.empty()) {
    frames[0] = payload;
    r.frames = 1;
  }
  return r;
}

TAudioReading AsOpus(TBytes payload, std::span<TBytes> frames) {
  TOpusPacket opus;
  TAudioReading r = Whole(ReadOpus(payload, opus), payload, frames);
  if (r.fit == TFit::Fits) {
    r.channels = opus.stereo ? 2 : 1;
    r.ticks = opus.ticks;
  }
  return r;
}

TAudioReading AsSamples(TBytes payload, std::span<TBytes> frames) {
  TAudioReading r = Whole(!payload.empty() && payload.size() % 2 == 0 ? TFit::Fits : TFit::No, payload, frames);
  // Here ticks is the payload's size in bytes, not a time: the function is given neither the rate
  // nor the channel count. Samples take two bytes each, hence the test for an even size above.
  r.ticks = static_cast<std::int64_t>(payload.size());
  return r;
}

// RFC 3640's AAC-hbr, as ffmpeg and GStreamer write it.
TFormatParameters AacHbrParameters(int rate, int channels) {
  // The lengths describe the header before each access unit: 13 bits of size and 3 of index make
  // 16.
  return {{"streamtype", "5"},  {"profile-level-id", "1"}, {"mode", "AAC-hbr"}, {"sizelength", "13"},
          {"indexlength", "3"}, {"indexdeltalength", "3"}, {"config", AacConfig(rate, channels)}};
}

// RFC 6416: the StreamMuxConfig out of band (cpresent=0).
TFormatParameters LatmParameters(int rate, int channels) {
  return {{"profile-level-id", std::to_string(AacProfileLevel(rate, channels))},
          {"cpresent", "0"},
          {"config", LatmConfig(rate, channels)}};
}

// RFC 7587: whether the sender sends stereo.
TFormatParameters OpusParameters(int, int channels) { return {{"sprop-stereo", channels == 2 ? "1" : "0"}}; }

}  // namespace

// The order of rows matters: RowsWith keeps it, so it decides the indexes that FrameVideoIndex
// returns, and the first row is what FormatOf falls back on. Fields left out of a row take their
// defaults; the code below tests read and readVideo for null.
const std::array<TPayloadFormat, kPayloadFormats> kFormats{{
    {.codec = TVideoCodec::H264, .encoding = "H264", .text = "H.264", .clockRate = 90000, .rebuild = NalKeyFrames,
     .decoder = "h264",
     .gstreamer = "rtph264depay ! h264parse ! avdec_h264", .janus = "h264"},
    {.codec = TVideoCodec::H265, .encoding = "H265", .text = "H.265", .clockRate = 90000, .rebuild = NalKeyFrames,
     .decoder = "hevc",
     .gstreamer = "rtph265depay ! h265parse ! avdec_h265", .janus = "h265"},
    // RFC 2435: the payload is read as Motion JPEG on its static type only; its header
    // is too short to tell it on any other.
    {.codec = TVideoCodec::Jpeg, .encoding = "JPEG", .text = "Motion JPEG", .clockRate = 90000,
     .staticType = kJpegPayloadType, .staticOnly = true, .rebuild = JpegKeyFrames, .readVideo = ReadJpegVideo,
     .videoWords = JpegWords, .decoder = "mjpeg",
     .gstreamer = "rtpjpegdepay ! jpegdec"},
    // RFC 7741, on a dynamic type.
    {.codec = TVideoCodec::Vp8, .encoding = "VP8", .text = "VP8", .clockRate = 90000, .rebuild = PieceKeyFrames<Vp8Piece>,
     .readVideo = ReadPieceVideo<Vp8Piece>, .videoWords = Vp8Words, .decoder = "vp8", .gstreamer = "rtpvp8depay ! vp8dec", .janus = "vp8"},
    // RFC 9628, on a dynamic type.
    {.codec = TVideoCodec::Vp9, .encoding = "VP9", .text = "VP9", .clockRate = 90000, .rebuild = PieceKeyFrames<Vp9Piece>,
     .readVideo = ReadPieceVideo<Vp9Piece>, .videoWords = Vp9Words, .decoder = "vp9", .gstreamer = "rtpvp9depay ! vp9dec", .janus = "vp9"},
    // RFC 2250, on RFC 3551's type 33 or a dynamic one. Its video is decoded by the
    // decoder of what its PMT says it carries; browsers take no transport stream.
    {.codec = TVideoCodec::Mp2t, .encoding = "MP2T", .text = "MPEG-2 TS", .clockRate = 90000,
     .staticType = kMp2tPayloadType, .rebuild = TsKeyFrames, .gstreamer = "rtpmp2tdepay ! decodebin"},
    {.codec = TAudioCodec::Pcmu, .encoding = "PCMU", .text = "PCMU", .clockRate = 8000,
     .gstreamer = "rtppcmudepay ! mulawdec", .janus = "pcmu"},
    {.codec = TAudioCodec::Pcma, .encoding = "PCMA", .text = "PCMA", .clockRate = 8000,
     .gstreamer = "rtppcmadepay ! alawdec", .janus = "pcma"},
    // RFC 3551, table 4: G.722's clock is 8000 though it samples at 16 kHz, an error of
    // the first RFC kept for compatibility.
    {.codec = TAudioCodec::G722, .encoding = "G722", .text = "G.722", .clockRate = 8000, .decoder = "g722",
     .decoderRate = 16000, .gstreamer = "rtpg722depay ! avdec_g722", .janus = "g722"},
    {.codec = TAudioCodec::Aac, .encoding = "mpeg4-generic", .text = "AAC", .namesChannels = true,
     .read = AsAacHbr, .holdsTime = true, .parameters = AacHbrParameters,
     .decoder = "aac", .gstreamer = "rtpmp4gdepay ! aacparse ! avdec_aac"},
    {.codec = TAudioCodec::Latm, .encoding = "MP4A-LATM", .text = "AAC (LATM)", .namesChannels = true,
     .read = AsLatm, .holdsTime = true, .parameters = LatmParameters,
     .decoder = "aac", .gstreamer = "rtpmp4adepay ! aacparse ! avdec_aac"},
    {.codec = TAudioCodec::Opus, .encoding = "opus", .text = "Opus", .clockRate = 48000, .namesChannels = true,
     .namedChannels = 2, .read = AsOpus, .parameters = OpusParameters,
     .decoder = "opus", .gstreamer = "rtpopusdepay ! opusdec", .janus = "opus"},
    {.codec = TAudioCodec::L16, .encoding = "L16", .text = "L16", .namesChannels = true, .read = AsSamples,
     .samples = true, .gstreamer = "rtpL16depay"},
}};

namespace {

// The rows that have it, in the table's order.
template <std::size_t N>
std::array<const TPayloadFormat*, N> RowsWith(bool (*has)(const TPayloadFormat&)) {
  // Entries beyond the matching rows stay null and matches beyond N are dropped, so N has to equal
  // the number of rows that match.
  std::array<const TPayloadFormat*, N> rows{};
  std::size_t n = 0;
  for (const TPayloadFormat& f : kFormats)
    if (has(f) && n < rows.size()) rows[n++] = &f;
  return rows;
}

}  // namespace

// These lists point into kFormats and are filled by walking it, so they must stay below it: within
// a file, dynamic initialization follows the order of definition.
const std::array<const TPayloadFormat*, kDynamicAudioFormats> kDynamicAudio =
    RowsWith<kDynamicAudioFormats>([](const TPayloadFormat& f) { return f.read != nullptr; });
const std::array<const TPayloadFormat*, kFrameVideoFormats> kFrameVideo =
    RowsWith<kFrameVideoFormats>([](const TPayloadFormat& f) { return f.readVideo != nullptr; });

// The index is into kFrameVideo, not kFormats. In the table above JPEG, VP8 and VP9 have
// readVideo, so they give 0, 1 and 2, and the other video codecs give nullopt.
std::optional<std::size_t> FrameVideoIndex(TVideoCodec codec) {
  // Each entry is dereferenced without a test, and std::get throws for an audio row, so readVideo
  // belongs on video rows only.
  for (std::size_t i = 0; i < kFrameVideo.size(); ++i)
    if (std::get<TVideoCodec>(kFrameVideo[i]->codec) == codec) return i;
  return std::nullopt;
}

const TPayloadFormat& FormatOf(TVideoCodec codec) {
  // The codec field holds either a video or an audio codec; get_if gives null for the other kind,
  // so equal enum values of the two can't be confused.
  for (const TPayloadFormat& f : kFormats)
    if (const auto* c = std::get_if<TVideoCodec>(&f.codec); c && *c == codec) return f;
  return kFormats.front();  // every codec has its row
}

const TPayloadFormat& FormatOf(TAudioCodec codec) {
  for (const TPayloadFormat& f : kFormats)
    if (const auto* c = std::get_if<TAudioCodec>(&f.codec); c && *c == codec) return f;
  return kFormats.front();  // every codec has its row
}

std::string_view CodecName(TVideoCodec codec) { return FormatOf(codec).encoding; }

std::string CodecText(TVideoCodec codec) { return std::string(FormatOf(codec).text); }

std::string_view AudioEncoding(TAudioCodec codec) { return FormatOf(codec).encoding; }

std::string_view AudioText(TAudioCodec codec) { return FormatOf(codec).text; }

std::optional<TAudioCodec> AudioCodecNamed(std::string_view encoding) {
  // Encoding names are compared without regard to ASCII case, so "OPUS" finds "opus". A video
  // encoding's name gives nullopt, as its row holds no audio codec.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const TPayloadFormat& f : kFormats)
    if (const auto* codec = std::get_if<TAudioCodec>(&f.codec))
      if (std::ranges::equal(f.encoding, encoding, {}, lower, lower)) return *codec;
  return std::nullopt;
}

std::size_t AudioFrames(TAudioCodec codec, TBytes payload, std::span<TBytes> out) {
  // Has to come first, since the path without a reader writes out[0].
  if (out.empty()) return 0;
  // Only the frame count is passed on, not fit or ticks. PCMU, PCMA and G.722 have no reader, and
  // their payload is one frame as it stands, even when empty.
  if (const TAudioReader read = FormatOf(codec).read) return read(payload, out).frames;
  out[0] = payload;
  return 1;
}

}  // namespace quorvel::inspect
