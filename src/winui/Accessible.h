#pragma once

#include <windows.h>

namespace quorvel::ui {

// The answer to WM_GETOBJECT for a window of our own class: the system's standard
// accessible object for it (name from the window text, location, children, focus),
// with the role a screen reader should announce. Other requests go to the default.
LRESULT AccessibleObject(HWND hwnd, WPARAM wParam, LPARAM lParam, LONG role);

// Marks a window whose text a screen reader should speak when it changes (a live
// region, where the system knows them), and tells the readers of each change.
void MarkLiveText(HWND hwnd);
void ClearLiveText(HWND hwnd);
void NotifyTextChanged(HWND hwnd);

}  // namespace quorvel::ui
