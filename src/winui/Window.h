#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorvel::ui {

// Base of our own window classes: the static window procedure finds the object from
// the pointer stored at WM_NCCREATE and calls HandleMessage. No exception crosses
// back into the system: it ends the action and is shown in the error box.
class TWindow {
 public:
  TWindow() = default;
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;
  virtual ~TWindow() = default;

  HWND Handle() const { return hwnd_; }

 protected:
  static void Register(const wchar_t* className, HBRUSH background = nullptr, HICON icon = nullptr);
  HWND Create(DWORD exStyle, const wchar_t* className, const wchar_t* text, DWORD style, const RECT& bounds,
              HWND parent, HMENU menuOrId);
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  HWND hwnd_ = nullptr;
};

// A window's text, whole: what WM_GETTEXT gives a screen reader.
std::wstring WindowText(HWND hwnd);
// Setting the text a control already holds changes nothing, not even its caret.
void SetWindowTextIfChanged(HWND hwnd, std::wstring_view text);

}  // namespace quorvel::ui
