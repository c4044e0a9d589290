// What check does for each datagram allocates nothing, at any rate: once a stream is
// known, its packets are counted without a single allocation.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "observe/Observation.h"
#include "watch/Watch.h"

namespace {
std::atomic<long> gAllocations{0};
}  // namespace

// Every allocation of this test program is counted. g++ sees the standard allocator's
// delete reach free for memory from operator new, not that this operator new is malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quorvel::inspect {
namespace {

std::vector<std::uint8_t> Rtp(std::uint16_t sequence, std::uint32_t timestamp, std::vector<std::uint8_t> payload) {
  const std::uint8_t header[] = {0x80, 0x60, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                 static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                                 static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp),
                                 0x51, 0xC0, 0xFF, 0xEE};
  payload.insert(payload.begin(), std::begin(header), std::end(header));
  return payload;
}

// A key frame's STAP-A of SPS and PPS, its FU-A fragments, then P frames.
std::vector<std::vector<std::uint8_t>> Camera() {
  const std::vector<std::uint8_t> stapA{0x18, 0x00, 0x0B, 0x67, 0x64, 0x00, 0x0D, 0xAC, 0xD9, 0x41, 0x41, 0xFB, 0x01,
                                        0x10, 0x00, 0x06, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::uint16_t n = 0; n < 12000; ++n) {
    const std::uint32_t frame = n / 10;
    const bool key = frame % 25 == 0;
    if (n % 10 == 0 && key) packets.push_back(Rtp(n, frame * 3600, stapA));
    else packets.push_back(Rtp(n, frame * 3600, {0x7C, static_cast<std::uint8_t>((n % 10 == 1 ? 0x80 : 0) | (key ? 5 : 1)), 0xAA}));
  }
  return packets;
}

TEST(Observation, counts_a_known_streams_packets_without_allocating) {
  const auto packets = Camera();
  TObservation observed;
  for (std::size_t i = 0; i < 2000; ++i) observed.Add(packets[i], {0x7F000001, 40000}, static_cast<double>(i) * 1e-4);
  const long before = gAllocations;
  for (std::size_t i = 2000; i < packets.size(); ++i)
    observed.Add(packets[i], {0x7F000001, 40000}, static_cast<double>(i) * 1e-4);
  EXPECT_EQ(gAllocations - before, 0) << "allocations for 10,000 packets";
  EXPECT_EQ(observed.MainSource()->packets, 12000);
  EXPECT_EQ(observed.View(TVideoCodec::H264).Count(TNalKind::SequenceParameterSet), 48);
}

// watch's path for each datagram is the observation's and the key frames' rebuilding,
// which decodes a picture of each stream now and then, and neither allocates.
TEST(Observation, watch_counts_a_known_streams_packets_without_allocating) {
  const auto packets = Camera();
  watch::TWatch watch({{5004}, "0.0.0.0", {}, {}, u".", false, 5, false}, [](const std::string&) {});
  for (std::size_t i = 0; i < 2000; ++i) watch.Add(0, packets[i], {0x7F000001, 40000}, static_cast<double>(i) * 1e-4);
  const long before = gAllocations;
  for (std::size_t i = 2000; i < packets.size(); ++i) watch.Add(0, packets[i], {0x7F000001, 40000}, static_cast<double>(i) * 1e-4);
  EXPECT_EQ(gAllocations - before, 0) << "allocations for 10,000 packets";
}

}  // namespace
}  // namespace quorvel::inspect
