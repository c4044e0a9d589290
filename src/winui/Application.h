#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::ui {

class TMainWindow;

// The one application object: start-up services, the title of the error box, the
// message loop with dialog-style keyboard navigation, and the error box itself.
class TApplication {
 public:
  TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // The exe's file name without directory, cut before its first ".", every character
  // after the first in lower case.
  static std::wstring TitleFromExeName(std::wstring_view path);
  // A full stop is added when the last character comes after "." in the code table.
  static std::wstring ErrorBoxText(std::wstring_view message);

  static const std::wstring& Title();
  // The window whose closing ends the message loop; none outside Run.
  static HWND MainWindow();
  // The modal error box, owned by the main window when there is one.
  static void ShowError(std::string_view message);

  // Shows the main window (its show handler first), then handles messages until it
  // closes. Returns the process's exit code.
  int Run(TMainWindow& mainWindow);

  // The whole program: the application object, the main window from the factory, the
  // message loop. A failure before the loop runs is shown in the error box and ends
  // the process with exit code 1.
  static int Main(const std::function<std::unique_ptr<TMainWindow>()>& createMainWindow) noexcept;

  // One step of keyboard handling for a message of the loop; true when consumed.
  static bool PreTranslate(HWND mainWindow, MSG& msg);
};

// What the application needs of its main window.
class TMainWindow {
 public:
  virtual ~TMainWindow() = default;
  virtual HWND Handle() const = 0;
  // Runs before the window first becomes visible.
  virtual void Show() = 0;
};

}  // namespace quorvel::ui
