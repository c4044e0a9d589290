// The floor of the benchmark: the least a Win32 program with Quorvel's window can be.
// One window of the same client size and manifest, a menu bar, one button, the same
// static runtime; nothing else.

#include <windows.h>

namespace {

constexpr wchar_t kClass[] = L"QuorvelFloor";
// The DPI at which the sizes below are given: at 96 DPI the width 487 becomes 389.6, which MulDiv
// rounds to 390.
constexpr int kLayoutDpi = 120;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Only the menu's Exit acts; the button's 101 arrives here too and does nothing.
      if (LOWORD(wParam) == 200) DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // Makes GetMessageW return 0, which ends the loop in wWinMain.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

int Scale(int value, int dpi) { return MulDiv(value, dpi, kLayoutDpi); }

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour given as a brush is its index plus one, so that index 0 differs from no brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
  const HMENU menu = CreateMenu(), file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 200, L"&Exit");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  RECT frame{0, 0, Scale(487, dpi), Scale(544, dpi)};
  // Grows the client size by borders, caption and, through TRUE, the menu bar. Left and top become
  // negative, hence the subtractions below.
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, TRUE, 0);
  const HWND hwnd = CreateWindowExW(0, kClass, L"Quorvel floor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                    frame.right - frame.left, frame.bottom - frame.top, nullptr, menu, instance, nullptr);
  // For a child window the menu argument carries the control's id, here 101.
  CreateWindowExW(0, L"BUTTON", L"Create SDP File", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                  Scale(78, dpi), Scale(18, dpi), Scale(339, dpi), Scale(31, dpi), hwnd,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(101)), instance, nullptr);
  ShowWindow(hwnd, show);
  UpdateWindow(hwnd);
  MSG msg;
  // Ends on 0 for WM_QUIT and also on -1, an error.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Handles keyboard navigation; what it has processed must not be dispatched again.
    if (IsDialogMessageW(hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
