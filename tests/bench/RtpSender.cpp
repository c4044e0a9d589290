// A sender for the line-rate benchmark and the flood test: RTP at a fixed packet rate to
// 127.0.0.1, with sendmmsg in batches, paced.
//   rtp_sender PORT PACKETS_PER_SECOND SECONDS [--hostile]
//   rtp_sender PORT PACKETS_PER_SECOND SECONDS --streams N STEP
// With --streams, N cameras at that rate each, to PORT, PORT + STEP, ...: each frame's
// packets of every stream, then a pause until the next frame's time (watch's benchmark).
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

int Streams(int first, double rate, double seconds, int streams, int step) {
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
        parts[i] = {p, Camera(p, frame * perFrame + i, perFrame)};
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
  if (argc == 7 && std::string(argv[4]) == "--streams") return Streams(port, rate, seconds, std::atoi(argv[5]), std::atoi(argv[6]));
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
