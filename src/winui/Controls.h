#pragma once

#include <windows.h>

#include "Handles.h"
#include "Window.h"

namespace quorvel::ui {

// Our own containers and the picture. The system's button, edit and static classes
// serve for the rest. Every control's text is its window text.

// A flat colour with a raised 1-pixel bevel and one centred line of text, cut off at
// both sides when too wide. Passes its children's commands to its parent.
class TPanel : public TWindow {
 public:
  TPanel(HWND parent, const RECT& bounds, COLORREF colour, int id);

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  TBrush brush_;
  HFONT font_ = nullptr;
};

// A group frame with its caption, painted in a colour of its own, holding a group of
// radio buttons. A BS_GROUPBOX as their parent would leave its inside unpainted.
class TGroupBox : public TWindow {
 public:
  TGroupBox(HWND parent, const RECT& bounds, const wchar_t* caption, COLORREF colour, int id);

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  TBrush brush_;
  COLORREF colour_;
  HFONT font_ = nullptr;
};

// A JPEG from the program's resources, decoded once by the Windows Imaging Component
// and stretched to fill the box.
class TPicture : public TWindow {
 public:
  TPicture(HWND parent, const RECT& bounds, int resourceId, int id);
  SIZE ImageSize() const { return size_; }

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  SIZE size_{};  // before image_: the decoder fills it in
  TBitmap image_;
};

}  // namespace quorvel::ui
