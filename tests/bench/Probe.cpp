// Starts a program, reports how long its window took to become visible, waits for the
// benchmark to measure it idle, then closes it.
//   bench_probe EXE "WINDOW TITLE" CLOSE-MARKER
// Prints "<milliseconds>" once the window is visible and "closed" when the program has
// ended; the window is asked to close once the marker file exists.

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: bench_probe EXE TITLE CLOSE-MARKER\n", stderr);
    return 2;
  }
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "cannot start: error %lu\n", GetLastError());
    return 1;
  }
  HWND window = nullptr;
  for (;;) {
    window = FindWindowW(nullptr, argv[2]);
    if (window && IsWindowVisible(window)) break;
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
      std::fputs("the program ended before its window was visible\n", stderr);
      return 1;
    }
    Sleep(1);
  }
  QueryPerformanceCounter(&now);
  std::printf("%.1f\n", 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / frequency.QuadPart);
  std::fflush(stdout);
  while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(10);
  PostMessageW(window, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
  std::puts(ended ? "closed" : "still running");
  std::fflush(stdout);
  return ended ? 0 : 1;
}
