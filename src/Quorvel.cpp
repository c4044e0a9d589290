// Start-up: the application object, the main window from its stored layout, the
// message loop until the window closes.

#include <windows.h>

#include "Unit1.h"
#include "winui/Application.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The first window created: the main window, owner of the taskbar button.
  return quorvel::ui::TApplication::Main([] { return std::make_unique<quorvel::TForm1>(); });
}
