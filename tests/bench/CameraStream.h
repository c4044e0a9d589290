#pragma once

// The camera stream of the benchmarks and the flood test: H.264 as a camera sends it,
// 1,200-byte FU-A fragments, 25 frames/s, a key frame with its SPS and PPS every second.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kSize = 1200;

void Header(std::uint8_t* p, bool marker, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc) {
  p[0] = 0x80;
  p[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96);
  p[2] = static_cast<std::uint8_t>(sequence >> 8);
  p[3] = static_cast<std::uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
}

// x264's SPS and PPS for 320x240.
const std::uint8_t kSps[] = {0x67, 0x64, 0x00, 0x0D, 0xAC, 0xD9, 0x41, 0x41, 0xFB, 0x01, 0x10};
const std::uint8_t kPps[] = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};

// Packet n of the camera's stream; its length.
std::size_t Camera(std::uint8_t* p, std::uint64_t n, std::uint64_t perFrame) {
  const std::uint64_t frame = n / perFrame, k = n % perFrame;
  const bool key = frame % 25 == 0;
  Header(p, k + 1 == perFrame, static_cast<std::uint16_t>(n), static_cast<std::uint32_t>(frame * 3600), 0x51C0FFEE);
  if (key && k == 0) {  // STAP-A: SPS and PPS before the key frame's fragments
    std::size_t at = 12;
    p[at++] = 0x18;
    for (const auto& unit : {std::pair{kSps, sizeof kSps}, std::pair{kPps, sizeof kPps}}) {
      p[at++] = 0;
      p[at++] = static_cast<std::uint8_t>(unit.second);
      std::memcpy(p + at, unit.first, unit.second);
      at += unit.second;
    }
    return at;
  }
  const std::uint64_t first = key ? 1 : 0;
  p[12] = 0x7C;  // FU-A, nal_ref_idc 3
  p[13] = static_cast<std::uint8_t>((k == first ? 0x80 : 0) | (k + 1 == perFrame ? 0x40 : 0) | (key ? 5 : 1));
  std::memset(p + 14, 0xA5, kSize - 14);
  return kSize;
}

}  // namespace
