/*
 * Builds the window from a constant table of control descriptions and runs it. The constructor
 * makes the frame, the menu and the controls, scales them to the monitor's DPI and centres the
 * window while it is still hidden; Show then fills the fields from the stored settings before the
 * window appears. A click on the button gathers the fields into one settings value, which goes
 * first to the description file and then to the settings file. Scaling, label placement, docking
 * and lookup by name all walk controls_, so they have nothing to work on until CreateControls has
 * filled it.
 */
#include "Unit1.h"

#include <array>
#include <exception>

#include "../resources/ResourceIds.h"
#include "stream/SessionDescription.h"
#include "stream/SettingsFile.h"

namespace quorvel {
namespace {

using ui::SetWindowTextIfChanged;
using ui::WindowText;

// Command ids; 1 and 2 are what Enter and Esc send from an edit box, so no control
// may carry them.
enum : int {
  // Ids run on from the first of each row: kBitBtn1 is 101, kSNAME 102 and kPanel2 110, well clear
  // of the menu's 200.
  kPanel1 = 100, kBitBtn1, kSNAME, kGroupBox1, kH4, kH5, kPTYPE, kSIN, kDPORT, kImage1, kPanel2,
  kExit1 = 200,
};

// The window's text type and the core's are both UTF-16.
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// Parents stand before their children: CreateControls walks the table once and looks a parent up
// among the controls already made. Bounds are left, top, width and height within the parent, so H4
// at 40, 40 inside GroupBox1 at 78, 153 lies at 118, 193 in the window.
const std::array kControls{
    TControlSpec{L"Panel1", TControlKind::Panel, nullptr, {0, 0, 487, 65}, L"", nullptr, kPanel1, TDock::Top},
    TControlSpec{L"BitBtn1", TControlKind::Button, L"Panel1", {78, 18, 339, 31}, L"Create SDP File", nullptr, kBitBtn1},
    TControlSpec{L"SNAME", TControlKind::Edit, nullptr, {178, 102, 151, 28}, Wide(kInitialStreamName), L"Stream Name :", kSNAME},
    TControlSpec{L"GroupBox1", TControlKind::GroupBox, nullptr, {78, 153, 339, 88}, L"Codec", nullptr, kGroupBox1},
    TControlSpec{L"H4", TControlKind::Radio, L"GroupBox1", {40, 40, 105, 21}, L"H264", nullptr, kH4, TDock::None,
                 kInitialCodec == TCodec::H264},
    TControlSpec{L"H5", TControlKind::Radio, L"GroupBox1", {153, 40, 105, 21}, L"H265", nullptr, kH5, TDock::None,
                 kInitialCodec == TCodec::H265},
    TControlSpec{L"PTYPE", TControlKind::Edit, nullptr, {178, 262, 151, 28}, Wide(kInitialPayloadType), L"Payload Type :", kPTYPE},
    TControlSpec{L"SIN", TControlKind::Edit, nullptr, {178, 310, 151, 28}, Wide(kInitialSource), L"Sourcd IP :", kSIN},
    TControlSpec{L"DPORT", TControlKind::Edit, nullptr, {200, 358, 129, 28}, Wide(kInitialPort), L"Destination Port :", kDPORT},
    TControlSpec{L"Image1", TControlKind::Picture, nullptr, {0, 402, 487, 91}, L"Quorvel", nullptr, kImage1},
    TControlSpec{L"Panel2", TControlKind::StatusLine, nullptr, {0, 493, 487, 51}, L"", nullptr, kPanel2, TDock::Bottom},
};

// WS_CLIPCHILDREN keeps the fill in WM_ERASEBKGND off the controls, which would flicker without
// it.
constexpr DWORD kFrameStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// WS_CLIPSIBLINGS keeps a control from drawing over a sibling that lies above it.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;

// A view of the text's own characters: it must not outlive the text, and it promises no closing
// zero, so BitBtn1Click makes a wstring of it for SetWindowTextW.
std::wstring_view Wide(const TText& text) { return {reinterpret_cast<const wchar_t*>(text.data()), text.size()}; }
TText Text(const std::wstring& wide) { return {reinterpret_cast<const char16_t*>(wide.data()), wide.size()}; }

}  // namespace

// The client height of 544 is where Panel2 ends: 493 + 51.
const TFormLayout Form1{
    L"Quorvel V2.0", 487, 544, RGB(192, 220, 192), RGB(166, 202, 240), L"Segoe UI", 15, 4, kControls,
};

// The form keeps a reference to the layout, and controls_ points into its table, so both must
// outlive the form.
TForm1::TForm1(const TFormLayout& layout) : layout_(layout), background_(CreateSolidBrush(layout.background)) {
  Register(L"QuorvelForm1");
  // Created at the system's default place, so on the monitor it will show on; sized
  // for that monitor's DPI and centred on it below.
  Create(0, L"QuorvelForm1", layout_.caption, kFrameStyle, {CW_USEDEFAULT, CW_USEDEFAULT, 0, 0}, nullptr, nullptr);
  // A window does not own the icon it is given, so icon_ keeps it for as long as the form lives.
  icon_.Reset(static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_QUORVEL), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR)));
  // The big icon only: the system draws the caption's small one from it, as it would
  // from the same image given twice, and each icon set costs the window system a copy.
  if (icon_) SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.Get()));
  // Once attached to the window, the menu and its popup are destroyed with it, so plain handles
  // are enough.
  MainMenu1 = CreateMenu();
  File1 = CreatePopupMenu();
  Exit1 = kExit1;
  AppendMenuW(File1, MF_STRING, Exit1, L"&Exit");
  AppendMenuW(MainMenu1, MF_POPUP, reinterpret_cast<UINT_PTR>(File1), L"&File");
  SetMenu(Handle(), MainMenu1);
  // No DPI message arrives at creation: the first scaling is ours, and the controls
  // are made at the window's DPI.
  dpi_ = ui::WindowDpi(Handle());
  CreateControls();
  // Sized and centred on its monitor in one move, before it is first shown.
  const SIZE frame = ui::FrameSize(ui::ScaleValue(layout_.clientWidth, dpi_, ui::kLayoutDpi),
                                   ui::ScaleValue(layout_.clientHeight, dpi_, ui::kLayoutDpi), kFrameStyle, 0, true,
                                   dpi_);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(Handle(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  // The whole monitor, taskbar included. Its left and top count, since a second monitor does not
  // start at 0, 0. On a 1920 by 1080 monitor at 0, 0, a frame of 500 by 600 goes to 710, 240.
  const RECT& screen = monitor.rcMonitor;
  SetWindowPos(Handle(), nullptr, screen.left + (screen.right - screen.left - frame.cx) / 2,
               screen.top + (screen.bottom - screen.top - frame.cy) / 2, frame.cx, frame.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // Gives the controls their first font, and the labels, created with empty bounds, their first
  // place.
  ApplyDpi();
  // WM_ACTIVATE hands the focus to lastFocus_, so the button has it at first.
  lastFocus_ = BitBtn1;
}

// The window goes while the brush, the font and the container objects still exist, and while its
// messages still reach this class's HandleMessage.
TForm1::~TForm1() {
  if (Handle()) DestroyWindow(Handle());
}

// Makes each control of the layout at the current DPI and records it in controls_. An edit box
// gives two entries, its label and itself, both pointing to the same table item.
void TForm1::CreateControls() {
  for (const TControlSpec& item : layout_.controls) {
    const HWND parent = item.parent ? Control(item.parent) : Handle();
    const RECT r = ui::ScaleBounds(item.bounds, dpi_);
    const ui::TBounds bounds{r.left, r.top, r.right - r.left, r.bottom - r.top};
    HWND hwnd = nullptr;
    switch (item.kind) {
      case TControlKind::Panel:
      case TControlKind::StatusLine:
        // containers_ owns the objects behind panels, group boxes and pictures; controls_ holds
        // only their window handles.
        containers_.push_back(std::make_unique<ui::TPanel>(
            parent, bounds, layout_.panelColour, item.id,
            item.kind == TControlKind::StatusLine ? ui::TPanel::TKind::StatusLine : ui::TPanel::TKind::Pane));
        hwnd = containers_.back()->Handle();
        SetWindowTextW(hwnd, item.text);
        break;
      case TControlKind::GroupBox:
        containers_.push_back(
            std::make_unique<ui::TGroupBox>(parent, bounds, item.text, layout_.background, item.id));
        hwnd = containers_.back()->Handle();
        break;
      case TControlKind::Picture:
        containers_.push_back(std::make_unique<ui::TPicture>(parent, bounds, IDR_BANNER, item.text, item.id));
        hwnd = containers_.back()->Handle();
        break;
      case TControlKind::Button:
        // A plain push button: never the default one, so Enter in an edit box does nothing.
        hwnd = ui::CreateSystemControl(0, L"BUTTON", item.text, kChild | WS_TABSTOP | BS_PUSHBUTTON, bounds, parent,
                                       item.id);
        break;
      case TControlKind::Radio:
        // WS_GROUP on H4 alone makes H4 and H5 one group, in which a click on one clears the
        // other.
        hwnd = ui::CreateSystemControl(0, L"BUTTON", item.text,
                                       kChild | BS_AUTORADIOBUTTON | (item.id == kH4 ? WS_GROUP : 0), bounds,
                                       parent, item.id);
        break;
      case TControlKind::Edit: {
        // Created just before its edit box, so screen readers name the box after it.
        const HWND label = ui::CreateSystemControl(0, L"STATIC", item.label, kChild | SS_LEFT | SS_NOPREFIX,
                                                   {0, 0, 0, 0}, parent, 0);
        hwnd = ui::CreateSystemControl(WS_EX_CLIENTEDGE, L"EDIT", item.text, kChild | WS_TABSTOP | ES_AUTOHSCROLL,
                                       bounds, parent, item.id);
        SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);  // no length limit
        // isLabel tells this entry from the box's own: ApplyDpi then skips its bounds, and
        // PlaceLabels sets them from the box.
        controls_.push_back({&item, label, true});
        break;
      }
      case TControlKind::Label:
        hwnd = ui::CreateSystemControl(0, L"STATIC", item.text, kChild | SS_LEFT | SS_NOPREFIX, bounds, parent,
                                       item.id);
        break;
    }
    controls_.push_back({&item, hwnd, false});
  }
  // A name missing from the table leaves its handle null, so names here and in the table must
  // change together.
  Panel1 = Control(L"Panel1");
  Panel2 = Control(L"Panel2");
  BitBtn1 = Control(L"BitBtn1");
  SNAME = Control(L"SNAME");
  GroupBox1 = Control(L"GroupBox1");
  H4 = Control(L"H4");
  H5 = Control(L"H5");
  PTYPE = Control(L"PTYPE");
  SIN = Control(L"SIN");
  DPORT = Control(L"DPORT");
  Image1 = Control(L"Image1");
  // BM_SETCHECK changes one button and leaves its siblings alone, so each radio is told its own
  // state.
  for (const TControl& c : controls_)
    if (c.item->kind == TControlKind::Radio && !c.isLabel)
      SendMessageW(c.hwnd, BM_SETCHECK, c.item->checked ? BST_CHECKED : BST_UNCHECKED, 0);
  // The status line covers the picture where they overlap.
  SetWindowPos(Panel2, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Cuts an ".EditLabel" ending off the name, then looks for an entry with that name and kind:
// "SNAME.EditLabel" finds the label recorded for SNAME. The result is null when nothing matches,
// as for "H4.EditLabel", since only edit boxes have labels.
HWND TForm1::Control(std::wstring_view name) const {
  constexpr std::wstring_view kLabelSuffix = L".EditLabel";
  const bool label = name.ends_with(kLabelSuffix);
  if (label) name.remove_suffix(kLabelSuffix.size());
  for (const TControl& c : controls_)
    if (c.isLabel == label && name == c.item->name) return c.hwnd;
  return nullptr;
}

// The steps build on each other: PlaceLabels measures text in font_, so the new font must be in
// place, and DockPanels comes after the loop because the loop puts docked panels back to their
// stored width. The caller sets dpi_ first.
void TForm1::ApplyDpi() {
  LOGFONTW lf{};
  // A negative height asks for the height of the characters, not of the line: 15 at 120 DPI
  // becomes -12 at 96.
  lf.lfHeight = -ui::ScaleValue(layout_.fontHeight, dpi_, ui::kLayoutDpi);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  lstrcpynW(lf.lfFaceName, layout_.fontFace, LF_FACESIZE);
  ui::TFont font(CreateFontIndirectW(&lf));
  for (const TControl& c : controls_) {
    if (!c.isLabel) {
      const RECT r = ui::ScaleBounds(c.item->bounds, dpi_);
      SetWindowPos(c.hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), TRUE);
  }
  font_ = std::move(font);  // every control holds the new font: the old one can go
  PlaceLabels();
  DockPanels();
  InvalidateRect(Handle(), nullptr, TRUE);
}

// Sizes each label to its text and sets it left of its box, centred on the box's height. At 120
// DPI the SNAME box starts at 178, 102 and is 28 high: a text of 90 by 20 goes to 178 - 4 - 90 =
// 84 and 102 + 4 = 106.
void TForm1::PlaceLabels() {
  const ui::TWindowDc windowDc(Handle());
  const HDC dc = windowDc.Get();
  // A window's DC starts with the system font, which would give the wrong widths.
  const ui::TSelectObject select(dc, font_.Get());
  const int gap = ui::ScaleValue(layout_.labelGap, dpi_, ui::kLayoutDpi);
  for (const TControl& c : controls_) {
    if (!c.isLabel) continue;
    const std::wstring text = WindowText(c.hwnd);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    const RECT box = ui::ScaleBounds(c.item->bounds, dpi_);
    const int top = box.top + (box.bottom - box.top - extent.cy) / 2;
    SetWindowPos(c.hwnd, nullptr, box.left - gap - extent.cx, top, extent.cx, extent.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Stretches docked controls over the client width at their scaled height. A WM_SIZE that comes
// before CreateControls finds controls_ empty and moves nothing.
void TForm1::DockPanels() {
  RECT client;
  GetClientRect(Handle(), &client);
  for (const TControl& c : controls_) {
    if (c.isLabel || c.item->dock == TDock::None) continue;
    const RECT r = ui::ScaleBounds(c.item->bounds, dpi_);
    const int height = r.bottom - r.top;
    const int top = c.item->dock == TDock::Top ? 0 : client.bottom - height;
    SetWindowPos(c.hwnd, nullptr, 0, top, client.right, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Works once; later calls return at once. When loading fails, the error is shown and the window
// still opens, with the fields as far as they were filled.
void TForm1::Show() {
  if (shown_) return;
  shown_ = true;
  try {
    FormShow();
  } catch (const std::exception& e) {
    ui::TApplication::ShowError(e.what());
  }
  ShowWindow(Handle(), SW_SHOW);  // centred since its creation
  UpdateWindow(Handle());
}

void TForm1::FormShow() {
  // A value that is not handed over leaves its control with the layout's initial text.
  LoadSettings([this](TSettingsValue which, const TText& value) {
    switch (which) {
      case TSettingsValue::SIN: SetWindowTextIfChanged(SIN, Wide(value)); break;
      case TSettingsValue::SNAME: SetWindowTextIfChanged(SNAME, Wide(value)); break;
      case TSettingsValue::DPORT: SetWindowTextIfChanged(DPORT, Wide(value)); break;
      case TSettingsValue::PTYPE: SetWindowTextIfChanged(PTYPE, Wide(value)); break;
      case TSettingsValue::Codec:
        // A name that is no codec leaves the selection as it was.
        if (const auto codec = CodecFromName(value)) SelectCodec(*codec);
        break;
    }
  });
}

// The values are taken as typed, unchecked, and must stand in the order TStreamSettings takes
// them: the first four have one type, so a swap would still compile. H265 is the answer whenever
// H4 is not checked.
TStreamSettings TForm1::ReadSettings() const {
  return {Text(WindowText(SIN)), Text(WindowText(SNAME)), Text(WindowText(DPORT)), Text(WindowText(PTYPE)),
          SendMessageW(H4, BM_GETCHECK, 0, 0) == BST_CHECKED ? TCodec::H264 : TCodec::H265};
}

void TForm1::SelectCodec(TCodec codec) {
  // Set both, so the group stays exclusive; the checked one is the group's Tab stop.
  SendMessageW(H4, BM_SETCHECK, codec == TCodec::H264 ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(H5, BM_SETCHECK, codec == TCodec::H265 ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The fields are read once, so both files get the same values. If CreateSdpFile throws, the status
// line and the stored settings stay as they were; if SaveSettings throws, the path is already
// shown.
void TForm1::BitBtn1Click() {
  const TStreamSettings settings = ReadSettings();
  const TText path = CreateSdpFile(settings);
  SetWindowTextW(Panel2, std::wstring(Wide(path)).c_str());
  SaveSettings(settings);
}

// Takes the same way out as the window's close button.
void TForm1::Exit1Click() { SendMessageW(Handle(), WM_CLOSE, 0, 0); }

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // BN_CLICKED is 0, as is the high word of a menu command; a menu command is known by its
      // zero lParam, where a control sends its handle.
      if (LOWORD(wParam) == kBitBtn1 && HIWORD(wParam) == BN_CLICKED) BitBtn1Click();
      else if (HIWORD(wParam) == 0 && lParam == 0 && LOWORD(wParam) == Exit1) Exit1Click();
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(Handle(), &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, background_.Get());
      return 1;
    }
    // Asked by the labels before they draw. The background colour goes behind the letters and the
    // brush fills the rest, so the two must match.
    case WM_CTLCOLORSTATIC:
      SetBkColor(reinterpret_cast<HDC>(wParam), layout_.background);
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(background_.Get());
    case WM_SIZE:
      DockPanels();
      return 0;
    // dpi_ changes first, as ApplyDpi and the docking on WM_SIZE both scale by it. The window then
    // takes the rectangle the system suggests.
    case WM_DPICHANGED: {
      dpi_ = LOWORD(wParam);
      ApplyDpi();
      const RECT* r = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(Handle(), nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ACTIVATE:
      // A closed message box leaves the focus on the window itself: give it back.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus && IsChild(Handle(), focus)) lastFocus_ = focus;
      } else if (lastFocus_) {
        SetFocus(lastFocus_);
      }
      // Not passed on: the default handling would put the focus on the window itself.
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // wParam is zero when the session goes on after all. Otherwise the process may be ended once
      // this returns, so the window is destroyed now.
      if (wParam) DestroyWindow(Handle());
      return 0;
    case WM_CLOSE:
      DestroyWindow(Handle());
      return 0;
    case WM_DESTROY:
      // Another form may close without ending the message loop.
      if (Handle() == ui::TApplication::MainWindow()) PostQuitMessage(0);
      return 0;
  }
  return TWindow::HandleMessage(message, wParam, lParam);
}

}  // namespace quorvel
