#include "Signals.h"

#include <atomic>

#include "inspect/UdpSocket.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace quorvel::companion {
namespace {

std::atomic<int> gWriting{0};

}  // namespace

#ifdef _WIN32

namespace {

std::atomic<bool> gSignalled{false};

// Called on a thread of its own: the first event ends the listen; for a later one, or a
// closing console, returning FALSE lets Windows end the process, once no file is half
// written.
BOOL WINAPI OnControl(DWORD event) {
  if (!gSignalled.exchange(true)) {
    inspect::StopListening();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  }
  while (gWriting.load() > 0) Sleep(10);
  return FALSE;
}

}  // namespace

TStopOnSignal::TStopOnSignal() { SetConsoleCtrlHandler(OnControl, TRUE); }
TStopOnSignal::~TStopOnSignal() { SetConsoleCtrlHandler(OnControl, FALSE); }
TWholeWrite::TWholeWrite() { ++gWriting; }
TWholeWrite::~TWholeWrite() { --gWriting; }

#else

namespace {

// The first signal ends the listen and gives both back their default, which ends the
// program at the next.
void OnSignal(int) {
  inspect::StopListening();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

sigset_t Stops() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

TStopOnSignal::TStopOnSignal() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

TStopOnSignal::~TStopOnSignal() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

// Blocked while writing, a second signal is delivered, and ends the program, after it.
TWholeWrite::TWholeWrite() {
  if (gWriting++ == 0) {
    const sigset_t stops = Stops();
    sigprocmask(SIG_BLOCK, &stops, nullptr);
  }
}

TWholeWrite::~TWholeWrite() {
  if (--gWriting == 0) {
    const sigset_t stops = Stops();
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
  }
}

#endif

}  // namespace quorvel::companion
