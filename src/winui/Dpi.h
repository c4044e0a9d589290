#pragma once

#include <windows.h>

// Built for Vista, the oldest system the program runs on, so that the headers refuse
// anything newer; these messages are plain numbers that older systems never send.
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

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

// The DPI a window is shown at: its monitor's on Windows 10 1607 and later, the
// system's before, where a window keeps the DPI it starts with.
int WindowDpi(HWND hwnd);

// The window size whose client area is clientWidth x clientHeight at this DPI.
SIZE FrameSize(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, bool menu, int dpi);

// For tests: behave as Windows before 10 1607 does, without the per-monitor functions.
void HidePerMonitorDpiFunctions(bool hide);

}  // namespace quorvel::ui
