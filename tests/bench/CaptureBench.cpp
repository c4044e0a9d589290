// The capture benchmark's two programs (scripts/bench-capture):
//   capture_bench make FILE PACKETS PACKETS_PER_SECOND PORT
// writes a pcap file of the camera's stream as Ethernet frames to 10.0.0.2:PORT, time
// stamped at that rate; and
//   capture_bench floor FILE
// reads it with libpcap and only counts its packets: the least any reader of the file
// can do; and
//   capture_bench hostile FILE PACKETS
// writes what anyone could put in a capture: RTP of random SSRCs to random ports,
// first fragments of datagrams that never complete, UDP over IPv6 to random ports,
// and frames that are no IP. Each prints the number of packets.

#include <pcap/pcap.h>

#include <cstdio>
#include <random>
#include <cstdlib>
#include <string>
#include <vector>

#include "CameraStream.h"

namespace {

int Make(const char* path, std::uint64_t packets, double rate, int port) {
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  pcap_dumper_t* out = pcap_dump_open(dead, path);
  if (!out) {
    std::fprintf(stderr, "%s\n", pcap_geterr(dead));
    return 1;
  }
  const std::uint64_t perFrame = std::max<std::uint64_t>(2, static_cast<std::uint64_t>(rate / 25));
  std::vector<std::uint8_t> frame(14 + 20 + 8 + kSize);
  std::uint8_t* eth = frame.data();
  std::memset(eth, 0x02, 12);
  eth[12] = 0x08;
  for (std::uint64_t n = 0; n < packets; ++n) {
    const std::size_t rtp = Camera(frame.data() + 42, n, perFrame);
    std::uint8_t* ip = frame.data() + 14;
    const std::size_t total = 20 + 8 + rtp;
    const std::uint8_t header[20] = {0x45, 0, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total),
                                     0, 0, 0x40, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(ip, header, sizeof header);
    std::uint8_t* udp = ip + 20;
    const std::size_t length = 8 + rtp;
    const std::uint8_t udpHeader[8] = {0x9C, 0x40, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
                                       static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0, 0};
    std::memcpy(udp, udpHeader, sizeof udpHeader);
    const double at = 1.8e9 + static_cast<double>(n) / rate;
    pcap_pkthdr h{};
    h.ts.tv_sec = static_cast<time_t>(at);
    h.ts.tv_usec = static_cast<suseconds_t>((at - static_cast<double>(h.ts.tv_sec)) * 1e6);
    h.caplen = h.len = static_cast<bpf_u_int32>(14 + total);
    pcap_dump(reinterpret_cast<u_char*>(out), &h, frame.data());
  }
  pcap_dump_close(out);
  pcap_close(dead);
  std::printf("%llu\n", static_cast<unsigned long long>(packets));
  return 0;
}

int Hostile(const char* path, std::uint64_t packets) {
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  pcap_dumper_t* out = pcap_dump_open(dead, path);
  if (!out) {
    std::fprintf(stderr, "%s\n", pcap_geterr(dead));
    return 1;
  }
  std::mt19937 random(7);
  std::vector<std::uint8_t> frame(14 + 40 + 8 + kSize);
  for (std::uint64_t n = 0; n < packets; ++n) {
    for (auto& b : frame) b = static_cast<std::uint8_t>(random());
    const std::uint32_t kind = n % 4;
    std::size_t length = frame.size();
    frame[12] = kind == 2 ? 0x86 : kind == 3 ? 0x88 : 0x08;  // IPv6, or a link protocol of its own
    frame[13] = kind == 2 ? 0xDD : kind == 3 ? 0xCC : 0x00;
    std::uint8_t* ip = frame.data() + 14;
    if (kind < 2) {
      const std::size_t total = 20 + 8 + kSize;
      ip[0] = 0x45;
      ip[2] = static_cast<std::uint8_t>(total >> 8);
      ip[3] = static_cast<std::uint8_t>(total);
      // Half of them first fragments of a datagram whose rest never comes.
      ip[6] = kind == 1 ? 0x20 : 0x00;
      ip[7] = 0;
      ip[9] = 17;
      ip[22] = static_cast<std::uint8_t>((8 + kSize) >> 8);
      ip[23] = static_cast<std::uint8_t>(8 + kSize);
      ip[28] = 0x80;  // RTP version 2, of a random SSRC and payload type
      ip[29] &= 0x7F;
      length = 14 + total;
    } else if (kind == 2) {
      ip[0] = 0x60;
      ip[6] = 17;
    }
    pcap_pkthdr h{};
    h.ts.tv_sec = static_cast<time_t>(1.8e9 + static_cast<double>(n) / 10000);
    h.caplen = h.len = static_cast<bpf_u_int32>(length);
    pcap_dump(reinterpret_cast<u_char*>(out), &h, frame.data());
  }
  pcap_dump_close(out);
  pcap_close(dead);
  std::printf("%llu\n", static_cast<unsigned long long>(packets));
  return 0;
}

int Floor(const char* path) {
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* in = pcap_open_offline(path, error);
  if (!in) {
    std::fprintf(stderr, "%s\n", error);
    return 1;
  }
  std::uint64_t packets = 0;
  pcap_pkthdr* h = nullptr;
  const u_char* bytes = nullptr;
  while (pcap_next_ex(in, &h, &bytes) == 1) ++packets;
  pcap_close(in);
  std::printf("%llu\n", static_cast<unsigned long long>(packets));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 6) return Make(argv[2], std::strtoull(argv[3], nullptr, 10), std::atof(argv[4]), std::atoi(argv[5]));
  if (mode == "floor" && argc == 3) return Floor(argv[2]);
  if (mode == "hostile" && argc == 4) return Hostile(argv[2], std::strtoull(argv[3], nullptr, 10));
  std::fprintf(stderr, "usage: capture_bench make FILE PACKETS PACKETS_PER_SECOND PORT | floor FILE | hostile FILE PACKETS\n");
  return 2;
}
