// libavcodec's H.264 and H.265 decoders, and libswscale for the picture, loaded when a
// command first decodes: Debian's libavcodec links about a hundred libraries, whose
// loading would cost every command its start-up, the many that never decode too.

#include "Decoder.h"
#include "loader/Library.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libavutil/macros.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace quorvel::decode {
namespace {

// The libraries of the major versions built against: their structures are the ones
// these headers describe. Windows's are the DLLs shipped beside the program.
#ifdef _WIN32
constexpr const char* kAvutil = "avutil-" AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR) ".dll";
constexpr const char* kAvcodec = "avcodec-" AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR) ".dll";
constexpr const char* kSwscale = "swscale-" AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR) ".dll";
#else
constexpr const char* kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kSwscale = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
#endif
using loader::TLibrary;

// Each function called, found by its name in the library loaded, with the type its
// header gives it.
#define QUORVEL_AV_FUNCTIONS(X)                                                                              \
  X(avutil, av_log_set_callback) X(avutil, av_frame_alloc) X(avutil, av_frame_free) X(avutil, av_frame_unref) \
  X(avutil, av_mallocz)                                                                                       \
  X(avcodec, avcodec_find_decoder_by_name) X(avcodec, avcodec_alloc_context3) X(avcodec, avcodec_free_context)       \
  X(avcodec, avcodec_open2) X(avcodec, av_packet_alloc) X(avcodec, av_packet_free) X(avcodec, av_packet_unref) \
  X(avcodec, av_new_packet) X(avcodec, avcodec_send_packet) X(avcodec, avcodec_receive_frame)               \
  X(swscale, sws_getCachedContext) X(swscale, sws_scale) X(swscale, sws_freeContext)

struct TAv {
  TLibrary avutil, avcodec, swscale;
#define QUORVEL_AV_MEMBER(library, name) decltype(&::name) name = nullptr;
  QUORVEL_AV_FUNCTIONS(QUORVEL_AV_MEMBER)
#undef QUORVEL_AV_MEMBER
  std::string missing;  // why it could not be loaded; empty when it was
};

TAv Load() {
  TAv av;
  const auto open = [&](const char* name) {
    std::string why;
    TLibrary library = TLibrary::Open(name, why);
    if (!library && av.missing.empty()) av.missing = why;
    return library;
  };
  av.avutil = open(kAvutil);
  av.avcodec = open(kAvcodec);
  av.swscale = open(kSwscale);
  if (!av.missing.empty()) return av;
  const auto find = [&](const TLibrary& library, const char* name) {
    void* found = library.Find(name);
    if (!found && av.missing.empty()) av.missing = std::string(name) + " is not in the decoder's libraries";
    return found;
  };
#define QUORVEL_AV_FIND(library, name) av.name = reinterpret_cast<decltype(&::name)>(find(av.library, #name));
  QUORVEL_AV_FUNCTIONS(QUORVEL_AV_FIND)
#undef QUORVEL_AV_FIND
  return av;
}

// Loaded once, at the first need, and kept to the end: a picture may be made at any time.
const TAv& Av() {
  static const TAv av = Load();
  return av;
}

struct TFreeContext {
  void operator()(AVCodecContext* c) const { Av().avcodec_free_context(&c); }
};
struct TFreeFrame {
  void operator()(AVFrame* f) const { Av().av_frame_free(&f); }
};
struct TFreePacket {
  void operator()(AVPacket* p) const { Av().av_packet_free(&p); }
};
struct TFreeScaler {
  void operator()(SwsContext* s) const { Av().sws_freeContext(s); }
};

// The decoder's first error of the call under way on this thread: its reason for a
// refusal. Nothing it logs reaches the terminal, where the report is.
thread_local std::string* tSaid = nullptr;
constexpr std::size_t kMaxSaid = 200;

void Capture(void*, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR || !tSaid || !tSaid->empty()) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string said(text);
  // One line of plain text: a corrupt stream's words may carry its bytes.
  for (char& c : said)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  while (!said.empty() && said.back() == ' ') said.pop_back();
  if (said.size() > kMaxSaid) said.resize(kMaxSaid);
  *tSaid = said;
}

struct TSaid {
  explicit TSaid(std::string& said) { tSaid = &said; }
  ~TSaid() { tSaid = nullptr; }
  TSaid(const TSaid&) = delete;
  TSaid& operator=(const TSaid&) = delete;
};

}  // namespace

bool HaveDecoder() { return Av().missing.empty(); }

// Where the libraries come from, for a message that they are missing.
#ifdef _WIN32
constexpr const char* kCure = "(the zip has them beside quorvel-sdp.exe: keep its DLLs with it)";
#else
constexpr const char* kCure = "(on Debian: apt-get install libavcodec" AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR) " libswscale" AV_STRINGIFY(
    LIBSWSCALE_VERSION_MAJOR) ")";
#endif

std::string DecoderMissing() {
  const TAv& av = Av();
  if (av.missing.empty()) return {};
  return std::string("this system lacks its libraries ") + kCure + ": " + av.missing;
}

std::string NoDecoder() { return std::string("the decoder's libraries are missing here ") + kCure + ": " + Av().missing; }

struct TKeyFrameDecoder::TImpl {
  const AVCodec* codec = nullptr;
  std::unique_ptr<AVFrame, TFreeFrame> frame;
  std::unique_ptr<AVPacket, TFreePacket> packet;
  std::unique_ptr<SwsContext, TFreeScaler> scaler;
};

TKeyFrameDecoder::TKeyFrameDecoder(inspect::TVideoCodec codec) : codec_(codec), impl_(std::make_unique<TImpl>()) {
  if (!HaveDecoder()) return;
  const TAv& av = Av();
  static std::once_flag quiet;
  std::call_once(quiet, [&] { av.av_log_set_callback(Capture); });
  impl_->frame.reset(av.av_frame_alloc());
  impl_->packet.reset(av.av_packet_alloc());
  impl_->codec = av.avcodec_find_decoder_by_name(std::string(inspect::FormatOf(codec).decoder).c_str());
}

TKeyFrameDecoder::~TKeyFrameDecoder() = default;

// The largest picture the access unit's sequence parameter sets declare: each unit of
// the Annex B bytes follows 00 00 01.
std::optional<inspect::TPictureSize> LargestDeclared(inspect::TVideoCodec codec, inspect::TBytes annexB) {
  std::optional<inspect::TPictureSize> largest;
  // Only H.264 and H.265 have parameter sets; the decoder's own max_pixels guards the
  // others (RFC 2435's sizes end at 2040x2040).
  if (codec != inspect::TVideoCodec::H264 && codec != inspect::TVideoCodec::H265) return largest;
  const bool h265 = codec == inspect::TVideoCodec::H265;
  for (std::size_t i = 0; i + 3 < annexB.size(); ++i) {
    if (annexB[i] != 0 || annexB[i + 1] != 0 || annexB[i + 2] != 1) continue;
    const std::size_t start = i + 3;
    std::size_t end = start;
    while (end + 2 < annexB.size() && !(annexB[end] == 0 && annexB[end + 1] == 0 && annexB[end + 2] <= 1)) ++end;
    if (end + 2 >= annexB.size()) end = annexB.size();
    const int type = h265 ? (annexB[start] >> 1) & 0x3F : annexB[start] & 0x1F;
    if (type == (h265 ? 33 : 7))
      if (const auto size = inspect::PictureSize(codec, annexB.subspan(start, end - start));
          size && (!largest || std::int64_t{size->width} * size->height > std::int64_t{largest->width} * largest->height))
        largest = size;
    i = end - 1;
  }
  return largest;
}

TDecodeResult TKeyFrameDecoder::Decode(inspect::TBytes accessUnit, int pictureWidth) {
  TDecodeResult result;
  if (const auto declared = LargestDeclared(codec_, accessUnit);
      declared && std::int64_t{declared->width} * declared->height > kMaxPixels) {
    result.tooLarge = declared;
    return result;
  }
  if (!HaveDecoder()) {
    result.refusal = "no decoder: " + DecoderMissing();
    return result;
  }
  if (!impl_->codec || !impl_->frame || !impl_->packet) {
    result.refusal = "this system's libavcodec has no decoder for the codec";
    return result;
  }
  const TAv& av = Av();
  std::string said;
  const TSaid capture(said);
  // A decoder of its own for each key frame: nothing it learned of one helps the next,
  // as nothing helps a receiver that joins there.
  const std::unique_ptr<AVCodecContext, TFreeContext> context(av.avcodec_alloc_context3(impl_->codec));
  if (!context) {
    result.refusal = "no memory for the decoder";
    return result;
  }
  context->thread_count = 1;
  // Damage in a slice's bytes: H.264's decoder finds it and conceals it, which the
  // frame's flags say; H.265's conceals nothing and finds nothing, unless the sender
  // sends each picture's checksum (a decoded picture hash SEI), which it then checks,
  // and a picture that fails it is given out no more.
  if (codec_ == inspect::TVideoCodec::H265) context->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
  // The decoder's own guard, for a picture the parameter sets read here did not declare.
  context->max_pixels = kMaxPixels;
  if (av.avcodec_open2(context.get(), impl_->codec, nullptr) < 0) {
    result.refusal = said.empty() ? "the decoder would not open" : said;
    return result;
  }
  AVPacket* packet = impl_->packet.get();
  av.av_packet_unref(packet);
  if (av.av_new_packet(packet, static_cast<int>(accessUnit.size())) < 0) {
    result.refusal = "no memory for the key frame";
    return result;
  }
  std::memcpy(packet->data, accessUnit.data(), accessUnit.size());
  packet->flags |= AV_PKT_FLAG_KEY;
  av.avcodec_send_packet(context.get(), packet);
  av.av_packet_unref(packet);
  av.avcodec_send_packet(context.get(), nullptr);  // the end: what it holds back comes out
  AVFrame* frame = impl_->frame.get();
  bool got = false, whole = false;
  while (av.avcodec_receive_frame(context.get(), frame) == 0) {
    if (!got) {
      got = true;
      // A picture the decoder had to conceal parts of is no picture a receiver shows.
      whole = !(frame->flags & AV_FRAME_FLAG_CORRUPT) && frame->decode_error_flags == 0 && frame->width > 0 &&
              frame->height > 0;
      if (whole) {
        result.size = inspect::TPictureSize{frame->width, frame->height};
        if (pictureWidth > 0) {
          // Within a square of that side: a picture far taller than wide stays small too.
          const double scale = std::min(1.0, static_cast<double>(pictureWidth) / std::max(frame->width, frame->height));
          const int width = std::max(1, static_cast<int>(frame->width * scale + 0.5));
          const int height = std::max(1, static_cast<int>(frame->height * scale + 0.5));
          impl_->scaler.reset(av.sws_getCachedContext(impl_->scaler.release(), frame->width, frame->height,
                                                   static_cast<AVPixelFormat>(frame->format), width, height,
                                                   AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
          if (impl_->scaler) {
            TPicture& picture = result.picture.emplace();
            picture.width = width;
            picture.height = height;
            picture.rgb.resize(static_cast<std::size_t>(width) * height * 3);
            std::uint8_t* planes[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
            int strides[4] = {width * 3, 0, 0, 0};
            av.sws_scale(impl_->scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
          }
        }
      }
    }
    av.av_frame_unref(frame);
  }
  if (!whole)
    result.refusal = !said.empty() ? said : got ? "it could decode the picture only in part" : "it made no picture of it";
  return result;
}

struct TAudioDecoder::TImpl {
  std::unique_ptr<AVCodecContext, TFreeContext> context;
  std::unique_ptr<AVFrame, TFreeFrame> frame;
  std::unique_ptr<AVPacket, TFreePacket> packet;
};

TAudioDecoder::TAudioDecoder(inspect::TAudioCodec codec, int rate, int channels, std::vector<std::uint8_t> config)
    : impl_(std::make_unique<TImpl>()) {
  if (!HaveDecoder()) return;
  const TAv& av = Av();
  static std::once_flag quiet;
  std::call_once(quiet, [&] { av.av_log_set_callback(Capture); });
  const inspect::TPayloadFormat& format = inspect::FormatOf(codec);
  const bool aac = codec == inspect::TAudioCodec::Aac || codec == inspect::TAudioCodec::Latm;
  const AVCodec* decoder =
      format.decoder.empty() ? nullptr : av.avcodec_find_decoder_by_name(std::string(format.decoder).c_str());
  if (!decoder) return;
  impl_->context.reset(av.avcodec_alloc_context3(decoder));
  if (!impl_->context) return;
  AVCodecContext* c = impl_->context.get();
  c->thread_count = 1;
  c->sample_rate = format.decoderRate ? format.decoderRate : rate;
  // What the decoder is told of the stream, as a player with the file tells it: AAC's
  // AudioSpecificConfig, Opus's identification header (RFC 7845, 5.1).
  std::vector<std::uint8_t> extra = std::move(config);
  if (aac && extra.empty()) {
    extra = inspect::AudioSpecificConfig(rate, channels);
  } else if (codec == inspect::TAudioCodec::Opus) {
    extra = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<std::uint8_t>(channels), 0, 0,
             0x80, 0xBB, 0, 0, 0, 0, 0};  // no pre-skip, 48 kHz, no gain, mapping family 0
  }
  if (!extra.empty()) {
    c->extradata = static_cast<std::uint8_t*>(av.av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c->extradata) {
      impl_->context.reset();
      return;
    }
    std::memcpy(c->extradata, extra.data(), extra.size());
    c->extradata_size = static_cast<int>(extra.size());
  }
  std::string said;
  const TSaid capture(said);
  if (av.avcodec_open2(c, decoder, nullptr) < 0) {
    impl_->context.reset();
    return;
  }
  impl_->frame.reset(av.av_frame_alloc());
  impl_->packet.reset(av.av_packet_alloc());
}

TAudioDecoder::~TAudioDecoder() = default;

bool TAudioDecoder::Usable() const { return impl_->context && impl_->frame && impl_->packet; }

std::optional<TSamples> TAudioDecoder::Decode(inspect::TBytes frame) {
  if (!Usable() || frame.empty()) return std::nullopt;
  const TAv& av = Av();
  std::string said;
  const TSaid capture(said);
  AVPacket* packet = impl_->packet.get();
  av.av_packet_unref(packet);
  if (av.av_new_packet(packet, static_cast<int>(frame.size())) < 0) return std::nullopt;
  std::memcpy(packet->data, frame.data(), frame.size());
  const int sent = av.avcodec_send_packet(impl_->context.get(), packet);
  av.av_packet_unref(packet);
  if (sent < 0) {
    refusal_ = said.empty() ? "it refused the frame" : said;
    return std::nullopt;
  }
  TSamples samples;
  AVFrame* decoded = impl_->frame.get();
  while (av.avcodec_receive_frame(impl_->context.get(), decoded) == 0) {
    const int channels = decoded->ch_layout.nb_channels, n = decoded->nb_samples;
    const auto format = static_cast<AVSampleFormat>(decoded->format);
    // Planar formats: a plane a channel; packed ones: the channels interleaved in one.
    const bool planar = format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_S16P;
    const int planes = planar ? channels : 1, each = planar ? n : n * channels;
    for (int p = 0; p < planes; ++p) {
      const std::uint8_t* data = decoded->extended_data[p];
      for (int i = 0; i < each; ++i) {
        double v = 0;
        if (format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_FLT) {
          float f = 0;
          std::memcpy(&f, data + i * sizeof f, sizeof f);
          v = f;
        } else if (format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_S16) {
          std::int16_t s16 = 0;
          std::memcpy(&s16, data + i * sizeof s16, sizeof s16);
          v = s16 / 32768.0;
        }
        samples.squares += v * v;
      }
      samples.count += each;
    }
    av.av_frame_unref(decoded);
  }
  // A frame the decoder complained of and made nothing of is refused.
  if (samples.count == 0 && !said.empty()) {
    refusal_ = said;
    return std::nullopt;
  }
  return samples;
}

}  // namespace quorvel::decode
