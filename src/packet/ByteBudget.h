#pragma once

// One budget of bytes for what untrusted packets can make a process hold: the buffers
// in which key frames are put back together, and the copies of them that wait for the
// decoder. Whatever the number of ports and streams, forged or not, they hold at most
// the budget's bytes together; a buffer that cannot grow within it drops its unit.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ByteReader.h"

namespace quorvel::inspect {

// All key-frame buffers of the process: eight key frames of the largest size at once
// (kMaxAccessUnitBytes, 8 MiB); a camera's are tens to hundreds of KiB.
inline constexpr std::size_t kKeyFrameBudgetBytes = 64 << 20;

class TByteBudget {
 public:
  explicit TByteBudget(std::size_t limit) : limit_(limit) {}
  // Takes bytes from the budget; false, taking none, when that would pass its limit.
  bool Take(std::size_t bytes) noexcept;
  void Give(std::size_t bytes) noexcept { used_.fetch_sub(bytes); }
  std::size_t Used() const noexcept { return used_.load(); }
  std::size_t Limit() const noexcept { return limit_; }

 private:
  std::atomic<std::size_t> used_{0};
  std::size_t limit_;
};

// The process's one budget for key frames.
TByteBudget& KeyFrameBudget();

// Bytes whose room is taken from a budget, and given back when it is let go: a buffer
// that grew for a large unit does not keep that room for ever.
class TBudgetedBytes {
 public:
  explicit TBudgetedBytes(TByteBudget& budget = KeyFrameBudget()) : budget_(&budget) {}
  ~TBudgetedBytes() { Release(); }
  TBudgetedBytes(TBudgetedBytes&& other) noexcept;
  TBudgetedBytes& operator=(TBudgetedBytes&& other) noexcept;
  TBudgetedBytes(const TBudgetedBytes&) = delete;
  TBudgetedBytes& operator=(const TBudgetedBytes&) = delete;

  // false, appending nothing, when the budget has no room for them.
  bool Append(TBytes bytes);
  bool Append(std::size_t count, const std::uint8_t* bytes) { return Append(TBytes(bytes, count)); }
  // Empties it; its room is kept up to keep bytes, the rest given back.
  void Clear(std::size_t keep = 0);
  // Empties it and gives all its room back.
  void Release() noexcept;

  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  TBytes View() const { return bytes_; }
  std::size_t Room() const { return taken_; }

 private:
  TByteBudget* budget_;
  std::vector<std::uint8_t> bytes_;
  std::size_t taken_ = 0;  // of the budget: the capacity reserved
};

}  // namespace quorvel::inspect
