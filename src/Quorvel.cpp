// Start-up: the application object, the main window from its stored layout, the
// message loop until the window closes.

#include <windows.h>

#include "Unit1.h"
#include "winui/Application.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  quorvel::ui::TApplication application;
  quorvel::TForm1 form;  // the first window created: the main window, owner of the taskbar button
  return application.Run(form);
}
