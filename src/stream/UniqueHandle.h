#pragma once

#include <utility>

namespace quorvel {

// Move-only owner of an operating-system handle. Traits give the handle type, its
// invalid value and how to release it, so file handles, fonts, brushes and the like
// share one implementation. Release never throws: callers that must know whether a
// close failed close explicitly through Release() and their own checked call.
template <typename Traits>
class TUniqueHandle {
 public:
  using handle_type = typename Traits::type;

  TUniqueHandle() noexcept = default;
  explicit TUniqueHandle(handle_type h) noexcept : h_(h) {}
  TUniqueHandle(TUniqueHandle&& other) noexcept : h_(other.Release()) {}
  TUniqueHandle& operator=(TUniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;
  ~TUniqueHandle() { Reset(); }

  handle_type Get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != Traits::Invalid(); }

  // Gives up ownership without closing.
  handle_type Release() noexcept { return std::exchange(h_, Traits::Invalid()); }

  void Reset(handle_type h = Traits::Invalid()) noexcept {
    handle_type old = std::exchange(h_, h);
    if (old != Traits::Invalid()) Traits::Close(old);
  }

 private:
  handle_type h_ = Traits::Invalid();
};

}  // namespace quorvel
