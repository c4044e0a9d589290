#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "Dpi.h"
#include "WindowText.h"

namespace quorvel::ui {

// A window-system call that failed, with the system's error code: it ends start-up
// with the error box rather than leaving a process without a window.
class ESystemError : public std::runtime_error {
 public:
  ESystemError(std::string_view what, DWORD code);
  DWORD Code() const noexcept { return code_; }

 private:
  DWORD code_;
};

// Base of our own window classes: the static window procedure finds the object from
// the pointer stored at WM_NCCREATE and calls HandleMessage. No exception crosses
// back into the system: it ends the action and is shown in the error box.
class TWindow {
 public:
  TWindow() = default;
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;
  // Destroys the window if it is still there.
  virtual ~TWindow();

  HWND Handle() const { return hwnd_; }

 protected:
  // Both throw ESystemError when the system refuses.
  static void Register(const wchar_t* className, HBRUSH background = nullptr, HICON icon = nullptr);
  HWND Create(DWORD exStyle, const wchar_t* className, const wchar_t* text, DWORD style, const TBounds& bounds,
              HWND parent, HMENU menuOrId);
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  HWND hwnd_ = nullptr;
};

// A control of a system class (button, edit, static); throws ESystemError when the
// system refuses it.
HWND CreateSystemControl(DWORD exStyle, const wchar_t* className, const wchar_t* text, DWORD style,
                         const TBounds& bounds, HWND parent, int id);

}  // namespace quorvel::ui
