#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorvel::ui {

// A window's text, whole: what WM_GETTEXT gives a screen reader.
std::wstring WindowText(HWND hwnd);
// Setting the text a control already holds changes nothing, not even its caret.
void SetWindowTextIfChanged(HWND hwnd, std::wstring_view text);

}  // namespace quorvel::ui
