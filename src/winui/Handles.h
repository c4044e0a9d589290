#pragma once

#include <windows.h>

#include "stream/UniqueHandle.h"

namespace quorvel::ui {

template <typename T>
struct TGdiObjectTraits {
  using type = T;
  static constexpr T Invalid() noexcept { return nullptr; }
  static void Close(T h) noexcept { DeleteObject(h); }
};
struct TIconTraits {
  using type = HICON;
  static constexpr HICON Invalid() noexcept { return nullptr; }
  static void Close(HICON h) noexcept { DestroyIcon(h); }
};
struct TMemoryDcTraits {
  using type = HDC;
  static constexpr HDC Invalid() noexcept { return nullptr; }
  static void Close(HDC h) noexcept { DeleteDC(h); }
};

// A function of a loaded module by name, as its own pointer type; null where the
// module or the function is missing (a newer system's function on an older system).
template <typename T>
T ModuleFunction(HMODULE module, const char* name) {
  return module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

using TFont = TUniqueHandle<TGdiObjectTraits<HFONT>>;
using TBrush = TUniqueHandle<TGdiObjectTraits<HBRUSH>>;
using TBitmap = TUniqueHandle<TGdiObjectTraits<HBITMAP>>;
using TIcon = TUniqueHandle<TIconTraits>;
using TMemoryDc = TUniqueHandle<TMemoryDcTraits>;

// A window's DC for one scope. Declared before any TSelectObject on it, so the old
// objects are back in the DC before the DC goes back to the system.
class TWindowDc {
 public:
  explicit TWindowDc(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
  ~TWindowDc() { ReleaseDC(hwnd_, dc_); }
  TWindowDc(const TWindowDc&) = delete;
  TWindowDc& operator=(const TWindowDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HWND hwnd_;
  HDC dc_;
};

// Selects an object into a DC for one scope.
class TSelectObject {
 public:
  TSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
  ~TSelectObject() { SelectObject(dc_, old_); }
  TSelectObject(const TSelectObject&) = delete;
  TSelectObject& operator=(const TSelectObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// BeginPaint/EndPaint for one WM_PAINT.
class TPaint {
 public:
  explicit TPaint(HWND hwnd) : hwnd_(hwnd) { BeginPaint(hwnd, &ps_); }
  ~TPaint() { EndPaint(hwnd_, &ps_); }
  TPaint(const TPaint&) = delete;
  TPaint& operator=(const TPaint&) = delete;
  HDC Dc() const { return ps_.hdc; }

 private:
  HWND hwnd_;
  PAINTSTRUCT ps_{};
};

}  // namespace quorvel::ui
