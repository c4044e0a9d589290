// Start-up: the application object, the main window from its stored layout, the
// message loop until the window closes.

#include <windows.h>

#include <cstdlib>

#include "Unit1.h"
#include "winui/Application.h"

// The C++ runtime's default terminate handler prints the demangled type of an uncaught
// exception to a console that a windows program does not have; it brings the demangler
// and the printf family with it, a third of the exe. Every exception is caught at the
// window procedure and at start-up, so terminate means a fault: end at once.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The first window created: the main window, owner of the taskbar button.
  return quorvel::ui::TApplication::Main([] { return std::make_unique<quorvel::TForm1>(); });
}
