// A sender for the line-rate benchmark and the flood test: RTP at a fixed packet rate to
// 127.0.0.1, with sendmmsg in batches, paced.
//   rtp_sender PORT PACKETS_PER_SECOND SECONDS [--hostile]
//   rtp_sender PORT PACKETS_PER_SECOND SECONDS --streams N STEP [KEY_FRAME.h264]
// With --streams, N cameras at that rate each, to PORT, PORT + STEP, ...: each frame's
// packets of every stream, then a pause until the next frame's time (watch's benchmark).
// With a key frame (H.264 Annex B: its SPS, PPS and IDR slice), each key frame is that
// one, which a decoder reads, so that the receiver's pictures cost what real ones do.
// The stream is H.264 as a camera sends it: 1,200-byte FU-A fragments, 25 frames/s, a
// key frame with its SPS and PPS every second. --hostile sends what anyone who reaches
// the port can: random SSRCs, sequence numbers and timestamps, from 256 source ports,
// STAP-A packets full of one-byte SPS units, and datagrams that are not RTP.
// Prints the number of datagrams sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "CameraStream.h"

namespace {

constexpr unsigned kBatch = 32;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Packet n of the flood; its length.
std::size_t Hostile(std::uint8_t* p, std::mt19937& random) {
  const std::uint32_t r = static_cast<std::uint32_t>(random());
  switch (r % 3) {
    case 0: {  // STAP-A full of one-byte SPS units
      Header(p, false, static_cast<std::uint16_t>(random()), static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random()));
      std::size_t at = 12;
      p[at++] = 0x18;
      while (at + 3 <= kSize) {
        p[at++] = 0;
        p[at++] = 1;
        p[at++] = 0x67;
      }
      return at;
    }
    case 1:  // an FU-A of a random stream
      Header(p, r & 8, static_cast<std::uint16_t>(random()), static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random()));
      p[12] = 0x7C;
      p[13] = static_cast<std::uint8_t>(random());
      return kSize;
    default:  // bytes
      for (std::size_t i = 0; i < kSize; ++i) p[i] = static_cast<std::uint8_t>(random());
      return 16 + r % (kSize - 16);
  }
}

// The units of an Annex B file, by type: SPS, PPS and the IDR slice.
struct TKeyFrame {
  std::vector<std::uint8_t> sps, pps, idr;
};

std::optional<TKeyFrame> ReadKeyFrame(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  TKeyFrame key;
  std::size_t at = 0;
  const auto next = [&](std::size_t from) {
    for (std::size_t i = from; i + 3 <= bytes.size(); ++i)
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) return i;
    return bytes.size();
  };
  for (at = next(0); at < bytes.size();) {
    const std::size_t begin = at + 3, end = next(begin);
    std::size_t last = end;
    while (last > begin && bytes[last - 1] == 0) --last;  // a four-byte start code's zero
    const std::vector<std::uint8_t> unit(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(last));
    if (!unit.empty()) {
      if ((unit[0] & 0x1F) == 7) key.sps = unit;
      if ((unit[0] & 0x1F) == 8) key.pps = unit;
      if ((unit[0] & 0x1F) == 5 && key.idr.empty()) key.idr = unit;
    }
    at = end;
  }
  if (key.sps.empty() || key.pps.empty() || key.idr.empty()) return std::nullopt;
  return key;
}

// Packet n of a camera whose key frames are that one: its SPS and PPS in a STAP-A, then
// the IDR slice in FU-A fragments, one a packet; its other frames as Camera's.
std::size_t PictureCamera(std::uint8_t* p, std::uint64_t n, std::uint64_t perFrame, const TKeyFrame& key) {
  const std::uint64_t frame = n / perFrame, k = n % perFrame;
  if (frame % 25 != 0) return Camera(p, n, perFrame);
  Header(p, k + 1 == perFrame, static_cast<std::uint16_t>(n), static_cast<std::uint32_t>(frame * 3600), 0x51C0FFEE);
  if (k == 0) {
    std::size_t at = 12;
    p[at++] = 0x18;
    for (const auto* unit : {&key.sps, &key.pps}) {
      p[at++] = static_cast<std::uint8_t>(unit->size() >> 8);
      p[at++] = static_cast<std::uint8_t>(unit->size());
      std::memcpy(p + at, unit->data(), unit->size());
      at += unit->size();
    }
    return at;
  }
  const std::size_t body = key.idr.size() - 1, pieces = perFrame - 1, piece = (body + pieces - 1) / pieces;
  const std::size_t from = std::min(body, (k - 1) * piece), size = std::min(piece, body - from);
  p[12] = static_cast<std::uint8_t>((key.idr[0] & 0xE0) | 28);
  p[13] = static_cast<std::uint8_t>((k == 1 ? 0x80 : 0) | (k + 1 == perFrame ? 0x40 : 0) | 5);
  std::memcpy(p + 14, key.idr.data() + 1 + from, size);
  return 14 + size;
}

int Streams(int first, double rate, double seconds, int streams, int step, const TKeyFrame* key) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return 1;
  const std::uint64_t perFrame = std::max<std::uint64_t>(2, static_cast<std::uint64_t>(rate / 25));
  std::vector<std::uint8_t> buffer(perFrame * kSize);
  std::vector<iovec> parts(perFrame);
  std::vector<mmsghdr> messages(perFrame);
  const double start = Now();
  std::uint64_t sent = 0;
  for (std::uint64_t frame = 0; frame < static_cast<std::uint64_t>(seconds * 25); ++frame) {
    for (int k = 0; k < streams; ++k) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(first + k * step));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (std::uint64_t i = 0; i < perFrame; ++i) {
        std::uint8_t* p = buffer.data() + i * kSize;
        parts[i] = {p, key ? PictureCamera(p, frame * perFrame + i, perFrame, *key) : Camera(p, frame * perFrame + i, perFrame)};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &to;
        messages[i].msg_hdr.msg_namelen = sizeof to;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      for (unsigned done = 0; done < perFrame;) {
        const int n = sendmmsg(s, messages.data() + done, static_cast<unsigned>(perFrame) - done, 0);
        if (n > 0) done += static_cast<unsigned>(n);
      }
      sent += perFrame;
    }
    const double wait = start + static_cast<double>(frame + 1) / 25 - Now();
    if (wait > 0) {
      const timespec pause{static_cast<time_t>(wait), static_cast<long>((wait - static_cast<time_t>(wait)) * 1e9)};
      nanosleep(&pause, nullptr);
    }
  }
  std::printf("%llu\n", static_cast<unsigned long long>(sent));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: rtp_sender PORT PACKETS_PER_SECOND SECONDS [--hostile]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const double rate = std::atof(argv[2]), seconds = std::atof(argv[3]);
  if ((argc == 7 || argc == 8) && std::string(argv[4]) == "--streams") {
    std::optional<TKeyFrame> key;
    if (argc == 8 && !(key = ReadKeyFrame(argv[7]))) {
      std::fprintf(stderr, "rtp_sender: %s holds no SPS, PPS and IDR slice\n", argv[7]);
      return 2;
    }
    // Each fragment of the key frame must fit a packet.
    const std::uint64_t perFrame = std::max<std::uint64_t>(2, static_cast<std::uint64_t>(rate / 25));
    if (key && (key->idr.size() + perFrame - 2) / (perFrame - 1) > kSize - 14) {
      std::fprintf(stderr, "rtp_sender: the key frame is too large for %llu packets a frame\n",
                   static_cast<unsigned long long>(perFrame));
      return 2;
    }
    return Streams(port, rate, seconds, std::atoi(argv[5]), std::atoi(argv[6]), key ? &*key : nullptr);
  }
  const bool hostile = argc > 4 && std::string(argv[4]) == "--hostile";
  std::vector<int> sockets(hostile ? 256 : 1);
  for (int& s : sockets) {
    s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return 1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<std::uint8_t> buffer(kBatch * kSize);
  std::array<iovec, kBatch> parts{};
  std::array<mmsghdr, kBatch> messages{};
  std::mt19937 random(12345);
  const std::uint64_t perFrame = std::max<std::uint64_t>(2, static_cast<std::uint64_t>(rate / 25));
  const std::uint64_t total = static_cast<std::uint64_t>(rate * seconds);
  const double start = Now();
  std::uint64_t sent = 0;
  while (sent < total) {
    const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(kBatch, total - sent));
    for (unsigned k = 0; k < n; ++k) {
      std::uint8_t* p = buffer.data() + k * kSize;
      parts[k] = {p, hostile ? Hostile(p, random) : Camera(p, sent + k, perFrame)};
      messages[k] = {};
      messages[k].msg_hdr.msg_name = &to;
      messages[k].msg_hdr.msg_namelen = sizeof to;
      messages[k].msg_hdr.msg_iov = &parts[k];
      messages[k].msg_hdr.msg_iovlen = 1;
    }
    const int s = sockets[hostile ? random() % sockets.size() : 0];
    const int done = sendmmsg(s, messages.data(), n, 0);
    if (done <= 0) continue;  // ENOBUFS and the like: try again
    sent += static_cast<std::uint64_t>(done);
    // Paced: the next batch when its time has come.
    const double due = start + static_cast<double>(sent) / rate, wait = due - Now();
    if (wait > 0) {
      const timespec pause{static_cast<time_t>(wait), static_cast<long>((wait - static_cast<time_t>(wait)) * 1e9)};
      nanosleep(&pause, nullptr);
    }
  }
  std::printf("%llu\n", static_cast<unsigned long long>(sent));
  return 0;
}
