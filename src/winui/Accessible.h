#pragma once

#include <windows.h>

namespace quorvel::ui {

// Whether a screen reader should speak each new text of the window unasked.
enum class TLiveText { No, Yes };

// The answer to WM_GETOBJECT for a window of our own class: the system's standard
// accessible object for it (location, children, focus), with the role a screen reader
// should announce and the window text as its name. A live text is marked as a live
// region where the system knows them. Other requests go to the default.
LRESULT AccessibleObject(HWND hwnd, WPARAM wParam, LPARAM lParam, LONG role, TLiveText live = TLiveText::No);

// Tells screen readers that the window's text changed.
void NotifyTextChanged(HWND hwnd);
// The window is going away: the objects handed out for it answer as disconnected from
// now on, and a live text's mark goes with it. For every window of ours, at its end.
void ForgetAccessible(HWND hwnd);

}  // namespace quorvel::ui
