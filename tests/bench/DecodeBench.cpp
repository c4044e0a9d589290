// The decoder's cost per key frame, for the benchmark (scripts/bench-decode): one key
// frame with its sets, as Annex B, decoded again and again the way check and watch do
// (a decoder of its own each time; with and without a picture), and the floor: the
// same key frame through one libavcodec context kept open, as a player decodes.
// Prints CPU milliseconds per decode of each, and the ratios to the floor.
//   decode_bench FILE h264|h265 [ROUNDS]
// With aac, FILE is ADTS AAC at 48 kHz stereo: each frame's level as watch measures it
// (decode/AudioLevel.h), against the same frames' G.711 of as many samples read here,
// in microseconds a frame and the share of a core one stream in real time takes.
//   decode_bench FILE aac [ROUNDS]

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/AudioLevel.h"
#include "decode/Decoder.h"

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One context for all rounds: what a player pays per picture once it runs.
double Floor(const std::vector<std::uint8_t>& unit, bool h265, int rounds) {
  const AVCodec* codec = avcodec_find_decoder(h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = 1;
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const double began = CpuSeconds();
  for (int i = 0; i < rounds; ++i) {
    av_new_packet(packet, static_cast<int>(unit.size()));
    std::memcpy(packet->data, unit.data(), unit.size());
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    avcodec_send_packet(context, nullptr);
    while (avcodec_receive_frame(context, frame) == 0) av_frame_unref(frame);
    avcodec_flush_buffers(context);
  }
  const double took = CpuSeconds() - began;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return took / rounds;
}

double Ours(const std::vector<std::uint8_t>& unit, bool h265, int rounds, int pictureWidth) {
  quorvel::decode::TKeyFrameDecoder decoder(h265 ? quorvel::inspect::TVideoCodec::H265 : quorvel::inspect::TVideoCodec::H264);
  const double began = CpuSeconds();
  for (int i = 0; i < rounds; ++i)
    if (!decoder.Decode(unit, pictureWidth).size) {
      std::fprintf(stderr, "the key frame did not decode\n");
      std::exit(1);
    }
  return (CpuSeconds() - began) / rounds;
}

}  // namespace

// Watch's level of AAC frames (ADTS headers stripped), as AAC-hbr payloads of one unit.
int AudioBench(const std::vector<std::uint8_t>& adts, int rounds) {
  std::vector<std::vector<std::uint8_t>> payloads;
  for (std::size_t at = 0; at + 7 <= adts.size();) {
    const std::size_t length = (adts[at + 3] & 3u) << 11 | adts[at + 4] << 3 | adts[at + 5] >> 5;
    const std::size_t header = (adts[at + 1] & 1) ? 7 : 9;
    if (length < header || at + length > adts.size()) break;
    const std::size_t size = length - header;
    std::vector<std::uint8_t> p{0, 16, static_cast<std::uint8_t>(size >> 5), static_cast<std::uint8_t>(size << 3)};
    p.insert(p.end(), adts.begin() + static_cast<std::ptrdiff_t>(at + header), adts.begin() + static_cast<std::ptrdiff_t>(at + length));
    payloads.push_back(std::move(p));
    at += length;
  }
  if (payloads.empty()) return 2;
  const quorvel::inspect::TLearnedAudio aac{.source = 0, .payloadType = 97, .codec = quorvel::inspect::TAudioCodec::Aac,
                                            .clockRate = 48000, .channels = 2, .packets = 0, .lost = 0, .ssrc = 0};
  quorvel::inspect::TLearnedAudio pcmu = aac;
  pcmu.codec = quorvel::inspect::TAudioCodec::Pcmu;
  const std::vector<std::uint8_t> g711(2048, 0x55);  // 1024 samples of two channels
  const auto run = [&](const quorvel::inspect::TLearnedAudio& audio, bool decoded) {
    quorvel::decode::TAudioLevel level(audio, {});
    const double start = CpuSeconds();
    double at = 0;
    for (int r = 0; r < rounds; ++r)
      for (const auto& p : payloads) level.Add(decoded ? p : g711, at += 1024 / 48000.0);
    return (CpuSeconds() - start) / (static_cast<double>(rounds) * static_cast<double>(payloads.size()));
  };
  run(aac, true);
  const double ours = run(aac, true), floor = run(pcmu, false);
  const double frame = 1024 / 48000.0;
  std::printf("AAC 48 kHz stereo, %zu frames x %d: %.1f us a frame (%.2f %% of a core a stream); "
              "G.711 of as many samples: %.1f us (x%.1f)\n",
              payloads.size(), rounds, ours * 1e6, ours / frame * 100, floor * 1e6, ours / floor);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: decode_bench FILE h264|h265|aac [ROUNDS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> unit((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (std::string(argv[2]) == "aac") return AudioBench(unit, argc > 3 ? std::atoi(argv[3]) : 50);
  const bool h265 = std::string(argv[2]) == "h265";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 50;
  // Each once first: the allocator settles on its thresholds for pictures of this size.
  Floor(unit, h265, 3);
  Ours(unit, h265, 3, 0);
  Ours(unit, h265, 3, 320);
  const double floor = Floor(unit, h265, rounds);
  const double check = Ours(unit, h265, rounds, 0);
  const double picture = Ours(unit, h265, rounds, 320);
  std::printf("floor %.3f ms, check %.3f ms (x%.2f), with a 320-pixel picture %.3f ms (x%.2f)\n", floor * 1e3,
              check * 1e3, check / floor, picture * 1e3, picture / floor);
  return 0;
}
