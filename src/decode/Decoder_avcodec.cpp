// libavcodec's H.264 and H.265 decoders, and libswscale for the picture.

#include "Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace quorvel::decode {
namespace {

struct TFreeContext {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFreeFrame {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TFreePacket {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TFreeScaler {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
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

bool HaveDecoder() { return true; }

struct TKeyFrameDecoder::TImpl {
  const AVCodec* codec = nullptr;
  std::unique_ptr<AVFrame, TFreeFrame> frame{av_frame_alloc()};
  std::unique_ptr<AVPacket, TFreePacket> packet{av_packet_alloc()};
  std::unique_ptr<SwsContext, TFreeScaler> scaler;
};

TKeyFrameDecoder::TKeyFrameDecoder(inspect::TVideoCodec codec) : impl_(std::make_unique<TImpl>()) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_callback(Capture); });
  impl_->codec = avcodec_find_decoder(codec == inspect::TVideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
}

TKeyFrameDecoder::~TKeyFrameDecoder() = default;

TDecodeResult TKeyFrameDecoder::Decode(inspect::TBytes accessUnit, int pictureWidth) {
  TDecodeResult result;
  if (!impl_->codec || !impl_->frame || !impl_->packet) {
    result.refusal = "this build's libavcodec has no decoder for the codec";
    return result;
  }
  std::string said;
  const TSaid capture(said);
  // A decoder of its own for each key frame: nothing it learned of one helps the next,
  // as nothing helps a receiver that joins there.
  const std::unique_ptr<AVCodecContext, TFreeContext> context(avcodec_alloc_context3(impl_->codec));
  if (!context) {
    result.refusal = "no memory for the decoder";
    return result;
  }
  context->thread_count = 1;
  if (avcodec_open2(context.get(), impl_->codec, nullptr) < 0) {
    result.refusal = said.empty() ? "the decoder would not open" : said;
    return result;
  }
  AVPacket* packet = impl_->packet.get();
  av_packet_unref(packet);
  if (av_new_packet(packet, static_cast<int>(accessUnit.size())) < 0) {
    result.refusal = "no memory for the key frame";
    return result;
  }
  std::memcpy(packet->data, accessUnit.data(), accessUnit.size());
  packet->flags |= AV_PKT_FLAG_KEY;
  avcodec_send_packet(context.get(), packet);
  av_packet_unref(packet);
  avcodec_send_packet(context.get(), nullptr);  // the end: what it holds back comes out
  AVFrame* frame = impl_->frame.get();
  bool got = false, whole = false;
  while (avcodec_receive_frame(context.get(), frame) == 0) {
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
          impl_->scaler.reset(sws_getCachedContext(impl_->scaler.release(), frame->width, frame->height,
                                                   static_cast<AVPixelFormat>(frame->format), width, height,
                                                   AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
          if (impl_->scaler) {
            TPicture& picture = result.picture.emplace();
            picture.width = width;
            picture.height = height;
            picture.rgb.resize(static_cast<std::size_t>(width) * height * 3);
            std::uint8_t* planes[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
            int strides[4] = {width * 3, 0, 0, 0};
            sws_scale(impl_->scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
          }
        }
      }
    }
    av_frame_unref(frame);
  }
  if (!whole)
    result.refusal = !said.empty() ? said : got ? "it could decode the picture only in part" : "it made no picture of it";
  return result;
}

}  // namespace quorvel::decode
