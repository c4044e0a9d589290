#include "ByteBudget.h"

#include <algorithm>
#include <utility>

namespace quorvel::inspect {

bool TByteBudget::Take(std::size_t bytes) noexcept {
  std::size_t used = used_.load();
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

TByteBudget& KeyFrameBudget() {
  static TByteBudget budget(kKeyFrameBudgetBytes);
  return budget;
}

TBudgetedBytes::TBudgetedBytes(TBudgetedBytes&& other) noexcept
    : budget_(other.budget_), bytes_(std::move(other.bytes_)), taken_(std::exchange(other.taken_, 0)) {
  other.bytes_ = {};
}

TBudgetedBytes& TBudgetedBytes::operator=(TBudgetedBytes&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = other.budget_;
    bytes_ = std::move(other.bytes_);
    other.bytes_ = {};
    taken_ = std::exchange(other.taken_, 0);
  }
  return *this;
}

bool TBudgetedBytes::Append(TBytes bytes) {
  const std::size_t needed = bytes_.size() + bytes.size();
  if (needed > taken_) {
    // Doubling, as a vector grows, so that a unit of many packets is not copied at each.
    const std::size_t room = std::max({needed, taken_ * 2, std::size_t{4096}});
    if (!budget_->Take(room - taken_)) {
      // Less than double may still fit: exactly what is needed.
      if (!budget_->Take(needed - taken_)) return false;
      bytes_.reserve(needed);
      taken_ = needed;
    } else {
      bytes_.reserve(room);
      taken_ = room;
    }
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

void TBudgetedBytes::Clear(std::size_t keep) {
  if (taken_ <= keep) {
    bytes_.clear();
    return;
  }
  Release();
}

void TBudgetedBytes::Release() noexcept {
  std::vector<std::uint8_t>().swap(bytes_);
  if (budget_) budget_->Give(taken_);
  taken_ = 0;
}

}  // namespace quorvel::inspect
