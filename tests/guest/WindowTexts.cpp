// Prints the text of every child of the top-level windows with a given title, one per
// line, in UTF-8: how a script outside the program reads what an error box says.
//   window_texts TITLE [DESKTOP]   DESKTOP: a Wine virtual desktop's name, say
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(HWND window) {
  wchar_t text[1024];
  const int length = GetWindowTextW(window, text, 1024);
  std::string bytes(WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr);
  return bytes;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  std::printf("%s\n", Utf8(child).c_str());
  return TRUE;
}

BOOL CALLBACK VisitTop(HWND top, LPARAM title) {
  if (Utf8(top) == reinterpret_cast<const char*>(title)) EnumChildWindows(top, PrintChild, 0);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: window_texts TITLE [DESKTOP]\n");
    return 2;
  }
  const LPARAM title = reinterpret_cast<LPARAM>(argv[1]);
  if (argc == 2) {
    EnumWindows(VisitTop, title);
  } else {
    // The windows of another desktop are seen only through that desktop.
    HDESK desktop = OpenDesktopA(argv[2], 0, FALSE, DESKTOP_READOBJECTS | DESKTOP_ENUMERATE);
    if (!desktop) {
      std::fprintf(stderr, "window_texts: no desktop %s (error %lu)\n", argv[2], GetLastError());
      return 1;
    }
    EnumDesktopWindows(desktop, VisitTop, title);
    CloseDesktop(desktop);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
