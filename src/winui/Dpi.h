#pragma once

#include <windows.h>

namespace quorvel::ui {

// The pixels per inch at which layouts are written.
inline constexpr int kLayoutDpi = 120;

// v x newDpi / oldDpi, rounded to the nearest pixel with halves away from zero.
constexpr int ScaleValue(int value, int newDpi, int oldDpi) {
  const long long n = static_cast<long long>(value) * newDpi;
  const long long q = (2 * (n < 0 ? -n : n) + oldDpi) / (2LL * oldDpi);
  return static_cast<int>(n < 0 ? -q : q);
}

struct TBounds {
  int left, top, width, height;
};

// Edges are scaled and the size is their difference, so controls that touch at one
// DPI touch at every DPI.
inline RECT ScaleBounds(const TBounds& b, int dpi) {
  return {ScaleValue(b.left, dpi, kLayoutDpi), ScaleValue(b.top, dpi, kLayoutDpi),
          ScaleValue(b.left + b.width, dpi, kLayoutDpi), ScaleValue(b.top + b.height, dpi, kLayoutDpi)};
}

}  // namespace quorvel::ui
