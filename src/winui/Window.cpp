/*
 * Ties a C++ object to a window and routes the window's messages to it. Register must come before
 * Create, which hands the object's address to the system; WindowProc picks it up in WM_NCCREATE
 * and stores it in the window's user data. Later messages go from there to the virtual
 * HandleMessage, until WM_NCDESTROY or the destructor cuts the link. Failures to register or
 * create are thrown as ESystemError.
 */
#include "Window.h"

#include <exception>

#include "Accessible.h"
#include "Application.h"

namespace quorvel::ui {

namespace {

// With code 5, "Cannot load" becomes "Cannot load (system error 5)"; with code 0 the text stays as
// it is.
std::string SystemErrorMessage(std::string_view what, DWORD code) {
  std::string message(what);
  // A window refused in WM_NCCREATE or WM_CREATE leaves no error code behind.
  if (code != 0) message += " (system error " + std::to_string(code) + ")";
  return message;
}

HWND CreateChecked(DWORD exStyle, const wchar_t* className, const wchar_t* text, DWORD style, const TBounds& b,
                   HWND parent, HMENU menuOrId, void* param) {
  const HWND hwnd = CreateWindowExW(exStyle, className, text, style, b.left, b.top, b.width, b.height, parent,
                                    menuOrId, GetModuleHandleW(nullptr), param);
  // Callers never see a null handle: failure leaves by exception.
  if (!hwnd) throw ESystemError("Cannot create a window", GetLastError());
  return hwnd;
}

}  // namespace

ESystemError::ESystemError(std::string_view what, DWORD code)
    : std::runtime_error(SystemErrorMessage(what, code)), code_(code) {}

void TWindow::Register(const wchar_t* className, HBRUSH background, HICON icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.lpszClassName = className;
  // Every window of a class registers it; only the first registration counts.
  if (!RegisterClassExW(&wc)) {
    const DWORD error = GetLastError();
    if (error != ERROR_CLASS_ALREADY_EXISTS) throw ESystemError("Cannot register a window class", error);
  }
}

// The returned handle needs no storing here, because WindowProc has already set hwnd_ during
// WM_NCCREATE. That holds only for classes registered through Register.
HWND TWindow::Create(DWORD exStyle, const wchar_t* className, const wchar_t* text, DWORD style, const TBounds& b,
                     HWND parent, HMENU menuOrId) {
  CreateChecked(exStyle, className, text, style, b, parent, menuOrId, this);
  return hwnd_;
}

// For a child window the menu parameter carries the control's id. No object is passed, as the
// class brings its own window procedure.
HWND CreateSystemControl(DWORD exStyle, const wchar_t* className, const wchar_t* text, DWORD style,
                         const TBounds& bounds, HWND parent, int id) {
  return CreateChecked(exStyle, className, text, style, bounds, parent,
                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr);
}

LRESULT TWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

TWindow::~TWindow() {
  // Still there when a constructor failed part way: its window must never reach the
  // freed object, and nothing else would destroy it.
  if (!hwnd_) return;
  const HWND hwnd = hwnd_;
  // Cleared before DestroyWindow, so the messages it sends go to the default handler; the derived
  // parts of the object are already gone.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  DestroyWindow(hwnd);
}

// Exceptions must not travel through the system code that calls this, so they end here in the
// error box and the message is answered with 0.
LRESULT CALLBACK TWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  // Also for a window whose object has already gone.
  if (message == WM_NCDESTROY) ForgetAccessible(hwnd);
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE, when no object is linked yet.
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  try {
    const LRESULT result = self->HandleMessage(message, wParam, lParam);
    // Unlinked only after the handler has run, so it can still use hwnd_ for this last message.
    // The object must therefore not delete itself while handling it.
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->hwnd_ = nullptr;
    }
    return result;
  } catch (const std::exception& e) {
    TApplication::ShowError(e.what());
  } catch (...) {
    TApplication::ShowError("Unexpected failure");
  }
  return 0;
}

}  // namespace quorvel::ui
