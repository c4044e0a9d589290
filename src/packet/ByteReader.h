#pragma once

// Bounds-checked readers over untrusted bytes. A read past the end never fails on its
// own: it gives zero and latches, and the parser asks Ok() once at the end, so no
// parser does pointer arithmetic or checks every step.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::inspect {

using TBytes = std::span<const std::uint8_t>;

class TByteReader {
 public:
  explicit TByteReader(TBytes data) : data_(data) {}

  std::uint8_t U8() { return Take(1) ? data_[pos_ - 1] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() << 8 | U8()); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) << 16 | U16(); }
  // The next n bytes as a span; empty, and latched, when fewer are left.
  TBytes Bytes(std::size_t n) { return Take(n) ? data_.subspan(pos_ - n, n) : TBytes{}; }
  void Skip(std::size_t n) { Take(n); }
  std::size_t Left() const { return ok_ ? data_.size() - pos_ : 0; }
  TBytes Rest() const { return ok_ ? data_.subspan(pos_) : TBytes{}; }
  bool Ok() const { return ok_; }

 private:
  bool Take(std::size_t n) {
    if (!ok_ || n > data_.size() - pos_) return ok_ = false;
    pos_ += n;
    return true;
  }
  TBytes data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Bits most significant first, with the exp-Golomb codes of H.264 and H.265.
class TBitReader {
 public:
  explicit TBitReader(TBytes data) : data_(data) {}

  std::uint32_t Bits(int n) {
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 1 | Bit();
    return ok_ ? value : 0;
  }
  bool Flag() { return Bits(1) != 0; }
  void Skip(std::size_t n) {
    for (std::size_t i = 0; i < n && ok_; ++i) Bit();
  }
  // ue(v); values beyond 32 bits are refused as an overrun.
  std::uint32_t Ue() {
    int zeros = 0;
    while (ok_ && Bit() == 0)
      if (++zeros > 31) ok_ = false;
    if (!ok_) return 0;
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + Bits(zeros));
  }
  std::int64_t Se() {
    const std::int64_t k = Ue();
    return k & 1 ? (k + 1) / 2 : -(k / 2);
  }
  bool Ok() const { return ok_; }

 private:
  std::uint32_t Bit() {
    if (!ok_ || pos_ >= data_.size() * 8) {
      ok_ = false;
      return 0;
    }
    const std::uint32_t bit = data_[pos_ / 8] >> (7 - pos_ % 8) & 1;
    ++pos_;
    return bit;
  }
  TBytes data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The raw bytes of a NAL unit's payload: every 00 00 03 loses its 03.
std::vector<std::uint8_t> WithoutEmulationPrevention(TBytes nal);

}  // namespace quorvel::inspect
