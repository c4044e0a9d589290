/*
 * Reads a window's text and replaces it only when the new text differs.
 */
#include "WindowText.h"

namespace quorvel::ui {

std::wstring WindowText(HWND hwnd) {
  // The extra character holds the terminating null, which the resize drops.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

void SetWindowTextIfChanged(HWND hwnd, std::wstring_view text) {
  if (WindowText(hwnd) != text) SetWindowTextW(hwnd, std::wstring(text).c_str());
}

}  // namespace quorvel::ui
