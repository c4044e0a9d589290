#include "Signals.h"

#include <atomic>

#include "net/UdpSocket.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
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

void TakeSignalsOnOneThread() {}

#else

namespace {

std::atomic<bool> gStopping{false};  // a TStopOnSignal is alive
std::atomic<bool> gSignalled{false};

sigset_t Stops() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The first signal while a listen may run ends it; any other, or one while none may,
// ends the program with that signal, as its default would, once no file is half written.
[[noreturn]] void Taker() {
  const sigset_t stops = Stops();
  for (;;) {
    int signal = 0;
    if (sigwait(&stops, &signal) != 0) continue;
    if (gStopping.load() && !gSignalled.exchange(true)) {
      inspect::StopListening();
      continue;
    }
    while (gWriting.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // only if the default was no end
  }
}

}  // namespace

void TakeSignalsOnOneThread() {
  const sigset_t stops = Stops();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread(Taker).detach();
}

TStopOnSignal::TStopOnSignal() { gStopping.store(true); }
TStopOnSignal::~TStopOnSignal() { gStopping.store(false); }

// The taker of signals waits for the count to fall to nought before it ends anything.
TWholeWrite::TWholeWrite() { ++gWriting; }
TWholeWrite::~TWholeWrite() { --gWriting; }

#endif

}  // namespace quorvel::companion
