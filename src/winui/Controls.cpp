/*
 * Draws the coloured containers and the JPEG picture, and answers the window messages they share.
 * A constructor registers its window class and creates the window; from then on the work arrives
 * as messages in HandleMessage. TContainer deals with font, text, colours and forwarded commands,
 * and on WM_PAINT fills the background before calling the derived class's Paint with the font
 * already selected. TPicture decodes its resource before its window exists and afterwards only
 * stretches the finished bitmap.
 */
#include "Controls.h"

#include <oleacc.h>
#include <stb_image.h>

#include <cstddef>
#include <memory>

namespace quorvel::ui {
namespace {

constexpr wchar_t kPanelClass[] = L"QuorvelPanel";
constexpr wchar_t kGroupClass[] = L"QuorvelGroupBox";
constexpr wchar_t kPictureClass[] = L"QuorvelPicture";

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;

}  // namespace

// Brush, role and live mark are set before Create because the system sends messages while the
// window is being created. Those reach TContainer's own handler, not an override, since the
// derived part is not constructed yet.
TContainer::TContainer(HWND parent, const TBounds& bounds, const wchar_t* className, const wchar_t* text,
                       COLORREF colour, int id, LONG role, TLiveText live)
    : brush_(CreateSolidBrush(colour)), colour_(colour), role_(role), live_(live) {
  Register(className);
  Create(WS_EX_CONTROLPARENT, className, text, kChild | WS_CLIPCHILDREN, bounds, parent,
         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)));
}

LRESULT TContainer::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Sent on unchanged, so in nested containers a command climbs one parent at a time, and the
    // final receiver's result travels back to the control.
    case WM_COMMAND:
    case WM_NOTIFY:
      return SendMessageW(GetParent(Handle()), message, wParam, lParam);
    case WM_SETFONT:
      // Only the handle is kept and nothing here deletes it, so whoever sent the font must keep it
      // alive while the container uses it.
      font_ = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(Handle(), nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    // The default handler stores the text but knows nothing of our painting, so the repaint has to
    // be asked for here.
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcW(Handle(), message, wParam, lParam);
      InvalidateRect(Handle(), nullptr, TRUE);
      return r;
    }
    case WM_SIZE:
      InvalidateRect(Handle(), nullptr, TRUE);
      return 0;
    // Claims the background as erased: WM_PAINT fills the whole client area itself, and erasing
    // first would flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_GETOBJECT:
      return AccessibleObject(Handle(), wParam, lParam, role_, live_);
    // The system uses the returned brush without taking ownership; brush_ goes on owning it. The
    // text background gets the same colour, so no differently coloured box shows behind a label.
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      SetBkColor(reinterpret_cast<HDC>(wParam), colour_);
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(brush_.Get());
    case WM_PAINT: {
      TPaint paint(Handle());
      RECT r;
      GetClientRect(Handle(), &r);
      FillRect(paint.Dc(), &r, brush_.Get());
      HFONT font = font_ ? font_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
      // Declared after paint, so the old font is back in the DC before EndPaint runs.
      TSelectObject select(paint.Dc(), font);
      SetBkMode(paint.Dc(), TRANSPARENT);
      SetTextColor(paint.Dc(), GetSysColor(COLOR_WINDOWTEXT));
      Paint(paint.Dc(), r, font);
      return 0;
    }
  }
  return TWindow::HandleMessage(message, wParam, lParam);
}

TPanel::TPanel(HWND parent, const TBounds& bounds, COLORREF colour, int id, TKind kind)
    : TContainer(parent, bounds, kPanelClass, L"", colour, id,
                 kind == TKind::StatusLine ? ROLE_SYSTEM_STATUSBAR : ROLE_SYSTEM_PANE,
                 kind == TKind::StatusLine ? TLiveText::Yes : TLiveText::No),
      kind_(kind) {}

LRESULT TPanel::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // The base stores the new text first, so a screen reader that asks on being notified gets the
  // new one. A refused text gives a zero result and no notification.
  const LRESULT result = TContainer::HandleMessage(message, wParam, lParam);
  if (kind_ != TKind::StatusLine) return result;
  if (message == WM_SETTEXT && result) NotifyTextChanged(Handle());
  return result;
}

void TPanel::Paint(HDC dc, RECT r, HFONT) {
  DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
  const std::wstring text = WindowText(Handle());
  // Keeps the text off the bevel: in a 100 x 20 client area it is confined to 1..99 by 1..19.
  InflateRect(&r, -1, -1);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_EXPANDTABS | DT_NOPREFIX);
}

TGroupBox::TGroupBox(HWND parent, const TBounds& bounds, const wchar_t* caption, COLORREF colour, int id)
    : TContainer(parent, bounds, kGroupClass, caption, colour, id, ROLE_SYSTEM_GROUPING) {}

void TGroupBox::Paint(HDC dc, RECT r, HFONT) {
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  RECT frame = r;
  // Lowers the frame's top edge to the middle of the caption line: with a text height of 16 it is
  // drawn at y = 8.
  frame.top += tm.tmHeight / 2;
  DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
  const std::wstring text = WindowText(Handle());
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  // The caption box is filled to interrupt the frame line behind the text. With an average
  // character width of 7 and a text 50 wide it spans 7 to 61; centring splits the 4 spare pixels
  // between both sides.
  RECT caption{tm.tmAveCharWidth, 0, tm.tmAveCharWidth + extent.cx + 4, tm.tmHeight};
  FillRect(dc, &caption, Brush());
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &caption, DT_SINGLELINE | DT_CENTER | DT_TOP | DT_NOPREFIX);
}

namespace {

// The picture as a top-down 32-bit DIB section; an empty bitmap when anything fails,
// so a broken resource costs the banner, not the program.
TBitmap DecodeJpegResource(int resourceId, SIZE& size) {
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  const HGLOBAL data = info ? LoadResource(module, info) : nullptr;
  if (!data) return {};
  int width = 0, height = 0, channels = 0;
  // The last argument asks for four bytes per pixel whatever the file holds; channels only
  // receives the file's own count. The pointer frees the pixels on every return.
  const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> rgba(
      stbi_load_from_memory(static_cast<const stbi_uc*>(LockResource(data)), static_cast<int>(SizeofResource(module, info)),
                            &width, &height, &channels, 4),
      &stbi_image_free);
  if (!rgba) return {};
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  // A negative height makes the first row the top one, the order in which the decoder delivers
  // rows.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  TBitmap bitmap(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap) return {};
  // RGBA from the decoder, BGRA for GDI.
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // One run over all pixels is enough, since rows of 32-bit pixels need no padding in a DIB. The
  // bytes 10, 20, 30, 255 become 30, 20, 10, 255.
  const stbi_uc* from = rgba.get();
  auto* to = static_cast<BYTE*>(bits);
  for (std::size_t i = 0; i < pixels; ++i, from += 4, to += 4) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
    to[3] = from[3];
  }
  // Written only on success, so after a failure the caller's size stays as it was.
  size = {width, height};
  return bitmap;
}

}  // namespace

// A failed decode does not stop construction: the window is still created, with its description,
// and paints a plain face colour.
TPicture::TPicture(HWND parent, const TBounds& bounds, int resourceId, const wchar_t* description, int id)
    : image_(DecodeJpegResource(resourceId, size_)) {
  Register(kPictureClass);
  Create(0, kPictureClass, description, kChild, bounds, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)));
}

LRESULT TPicture::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCHITTEST:
      return HTTRANSPARENT;  // takes no input
    case WM_GETOBJECT:
      return AccessibleObject(Handle(), wParam, lParam, ROLE_SYSTEM_GRAPHIC);
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      InvalidateRect(Handle(), nullptr, FALSE);
      return 0;
    case WM_PAINT: {
      TPaint paint(Handle());
      RECT r;
      GetClientRect(Handle(), &r);
      if (!image_) {
        FillRect(paint.Dc(), &r, GetSysColorBrush(COLOR_BTNFACE));
        return 0;
      }
      TMemoryDc source(CreateCompatibleDC(paint.Dc()));
      // Declared after source, so the bitmap is deselected before the memory DC is deleted.
      TSelectObject select(source.Get(), image_.Get());
      SetStretchBltMode(paint.Dc(), HALFTONE);
      // HALFTONE stretching requires the brush origin to be set again after the mode, or the brush
      // pattern may be misaligned.
      SetBrushOrgEx(paint.Dc(), 0, 0, nullptr);
      StretchBlt(paint.Dc(), 0, 0, r.right, r.bottom, source.Get(), 0, 0, size_.cx, size_.cy, SRCCOPY);
      return 0;
    }
  }
  return TWindow::HandleMessage(message, wParam, lParam);
}

}  // namespace quorvel::ui
