#include "Dpi.h"

#include "Handles.h"

namespace quorvel::ui {
namespace {

// GetDpiForWindow and AdjustWindowRectExForDpi arrived with Windows 10 1607. Importing
// them would stop the loader from starting the program at all on Vista to 8.1, so they
// are looked up once here.
struct TPerMonitorDpi {
  using TGetDpiForWindow = UINT(WINAPI*)(HWND);
  using TAdjustWindowRectExForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

  TGetDpiForWindow getDpiForWindow = nullptr;
  TAdjustWindowRectExForDpi adjustWindowRectExForDpi = nullptr;

  TPerMonitorDpi() {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    getDpiForWindow = ModuleFunction<TGetDpiForWindow>(user32, "GetDpiForWindow");
    adjustWindowRectExForDpi = ModuleFunction<TAdjustWindowRectExForDpi>(user32, "AdjustWindowRectExForDpi");
  }
};

bool gHidden = false;

const TPerMonitorDpi* PerMonitor() {
  static const TPerMonitorDpi functions;
  return gHidden ? nullptr : &functions;
}

int SystemDpi() {
  const TWindowDc screen(nullptr);
  const int dpi = GetDeviceCaps(screen.Get(), LOGPIXELSY);
  return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

int WindowDpi(HWND hwnd) {
  const TPerMonitorDpi* functions = PerMonitor();
  if (functions && functions->getDpiForWindow)
    if (const UINT dpi = functions->getDpiForWindow(hwnd)) return static_cast<int>(dpi);
  return SystemDpi();
}

SIZE FrameSize(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, bool menu, int dpi) {
  RECT frame{0, 0, clientWidth, clientHeight};
  const TPerMonitorDpi* functions = PerMonitor();
  if (functions && functions->adjustWindowRectExForDpi)
    functions->adjustWindowRectExForDpi(&frame, style, menu, exStyle, static_cast<UINT>(dpi));
  else
    AdjustWindowRectEx(&frame, style, menu, exStyle);  // the system DPI's frame, which is the one we are at
  return {frame.right - frame.left, frame.bottom - frame.top};
}

void HidePerMonitorDpiFunctions(bool hide) { gHidden = hide; }

}  // namespace quorvel::ui
