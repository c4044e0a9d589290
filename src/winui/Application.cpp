#include "Application.h"

#include <commctrl.h>

#include <cwctype>

#include "stream/InOutError.h"

namespace quorvel::ui {
namespace {

HWND gMainWindow = nullptr;

std::wstring ExePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The BS_ type of a window of the system's button class; -1 for any other window.
LONG ButtonType(HWND hwnd) {
  wchar_t cls[16];
  GetClassNameW(hwnd, cls, 16);
  return lstrcmpiW(cls, L"Button") == 0 ? GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK : -1;
}

bool CanTakeFocus(HWND hwnd) {
  if (!IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd)) return false;
  if (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) return false;
  const LRESULT code = SendMessageW(hwnd, WM_GETDLGCODE, 0, 0);
  return !(code & DLGC_STATIC);
}

// Arrow keys on controls that do not want them move the focus among the focusable
// controls of the same container, wrapping, and select a radio button reached so.
// Wine's dialog manager lets them leave the container, so this comes first.
bool MoveFocusByArrow(const MSG& msg) {
  if (msg.message != WM_KEYDOWN) return false;
  const bool forward = msg.wParam == VK_RIGHT || msg.wParam == VK_DOWN;
  const bool backward = msg.wParam == VK_LEFT || msg.wParam == VK_UP;
  if (!forward && !backward) return false;
  if (GetKeyState(VK_MENU) < 0) return false;
  const HWND focus = GetFocus();
  if (!focus || !gMainWindow || !IsChild(gMainWindow, focus)) return false;
  MSG copy = msg;
  const LRESULT code = SendMessageW(focus, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&copy));
  if (code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE | DLGC_HASSETSEL)) return false;
  const HWND parent = GetParent(focus);
  HWND next = focus;
  for (;;) {
    next = GetWindow(next, forward ? GW_HWNDNEXT : GW_HWNDPREV);
    if (!next) next = forward ? GetWindow(focus, GW_HWNDFIRST) : GetWindow(focus, GW_HWNDLAST);
    if (next == focus || !next) return true;  // alone in its container: keeps the focus
    if (GetParent(next) == parent && CanTakeFocus(next)) break;
  }
  SetFocus(next);
  if (ButtonType(next) == BS_AUTORADIOBUTTON) SendMessageW(next, BM_CLICK, 0, 0);
  return true;
}

// Enter on a focused push button presses it. The dialog manager does so only for a
// button that reports itself as the default one, which only its own Tab handling
// arranges: focus from start-up, a click or a closed message box would get IDOK.
bool PressFocusedButton(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_RETURN) return false;
  const HWND focus = GetFocus();
  if (!focus || !gMainWindow || !IsChild(gMainWindow, focus)) return false;
  const LONG type = ButtonType(focus);
  if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) return false;
  SendMessageW(GetParent(focus), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
               reinterpret_cast<LPARAM>(focus));
  return true;
}

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

}  // namespace

TApplication::TApplication() {
  // Visual styles for the button, edit and static controls; the window uses no other
  // common control, so none of the others is registered.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  Title();
}

std::wstring TApplication::TitleFromExeName(std::wstring_view path) {
  const auto slash = path.find_last_of(L"\\/:");
  std::wstring name(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
  name = name.substr(0, name.find(L'.'));
  if (name.size() > 1) CharLowerBuffW(name.data() + 1, static_cast<DWORD>(name.size() - 1));
  return name;
}

std::wstring TApplication::ErrorBoxText(std::wstring_view message) { return AsSentence(message); }

const std::wstring& TApplication::Title() {
  static const std::wstring title = TitleFromExeName(ExePath());
  return title;
}

HWND TApplication::MainWindow() { return gMainWindow; }

void TApplication::ShowError(std::string_view message) {
  const std::wstring text = ErrorBoxText(Widen(message));
  MessageBoxW(gMainWindow, text.c_str(), Title().c_str(), MB_OK | MB_ICONERROR);
}

bool TApplication::PreTranslate(HWND mainWindow, MSG& msg) {
  if (MoveFocusByArrow(msg) || PressFocusedButton(msg)) return true;
  return IsDialogMessageW(mainWindow, &msg) != FALSE;
}

int TApplication::Run(TMainWindow& mainWindow) {
  gMainWindow = mainWindow.Handle();
  mainWindow.Show();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (PreTranslate(gMainWindow, msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  gMainWindow = nullptr;
  return 0;
}

int TApplication::Main(const std::function<std::unique_ptr<TMainWindow>()>& createMainWindow) noexcept {
  try {
    TApplication application;
    const std::unique_ptr<TMainWindow> mainWindow = createMainWindow();
    return application.Run(*mainWindow);
  } catch (const std::exception& e) {
    ShowError(e.what());
  } catch (...) {
    ShowError("Unexpected failure");
  }
  return 1;
}

}  // namespace quorvel::ui
