#pragma once

#include <windows.h>

#include "Accessible.h"
#include "Handles.h"
#include "Window.h"

namespace quorvel::ui {

// Our own containers and the picture. The system's button, edit and static classes
// serve for the rest. Every control's text is its window text.

// A control holding others, painted in one colour: it keeps the font it is given,
// lends its colour to its children's backgrounds and passes their commands to its
// parent, the window that acts on them. Screen readers see it in the given role.
class TContainer : public TWindow {
 protected:
  TContainer(HWND parent, const TBounds& bounds, const wchar_t* className, const wchar_t* text, COLORREF colour,
             int id, LONG role, TLiveText live = TLiveText::No);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  virtual void Paint(HDC dc, RECT client, HFONT font) = 0;
  HBRUSH Brush() const { return brush_.Get(); }

 private:
  TBrush brush_;
  COLORREF colour_;
  HFONT font_ = nullptr;
  LONG role_;
  TLiveText live_;
};

// A flat colour with a raised 1-pixel bevel and one centred line of text, cut off at
// both sides when too wide. A status line is a panel whose every new text a screen
// reader is told of.
class TPanel : public TContainer {
 public:
  enum class TKind { Pane, StatusLine };
  TPanel(HWND parent, const TBounds& bounds, COLORREF colour, int id, TKind kind = TKind::Pane);

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC dc, RECT client, HFONT font) override;

 private:
  TKind kind_;
};

// A group frame with its caption holding a group of radio buttons. A BS_GROUPBOX as
// their parent would leave its inside unpainted.
class TGroupBox : public TContainer {
 public:
  TGroupBox(HWND parent, const TBounds& bounds, const wchar_t* caption, COLORREF colour, int id);

 protected:
  void Paint(HDC dc, RECT client, HFONT font) override;
};

// A JPEG from the program's resources, decoded once and stretched to fill the box.
// Its window text is what a screen reader says of it.
class TPicture : public TWindow {
 public:
  TPicture(HWND parent, const TBounds& bounds, int resourceId, const wchar_t* description, int id);
  SIZE ImageSize() const { return size_; }

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  SIZE size_{};  // before image_: the decoder fills it in
  TBitmap image_;
};

}  // namespace quorvel::ui
