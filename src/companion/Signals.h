#pragma once

// Ctrl+C, SIGTERM and the closing of a Windows console end the listening, not the
// work: the first ends the listen under way, and the command goes on to write what it
// learned and report; the second ends the program at once, though never in the middle
// of writing a file.

namespace quorvel::companion {

// Takes SIGINT and SIGTERM on a thread of its own for the whole run, before any other
// thread starts: every thread has them blocked, so that none is taken in the middle of
// a write, and no wait needs to block them. Without a TStopOnSignal alive, a signal
// ends the program as it would have, once no file is half written. Once, at the start
// of main; nothing on Windows, where the console's handler runs on a thread of its own.
void TakeSignalsOnOneThread();

// Installs the handling for its lifetime.
class TStopOnSignal {
 public:
  TStopOnSignal();
  ~TStopOnSignal();
  TStopOnSignal(const TStopOnSignal&) = delete;
  TStopOnSignal& operator=(const TStopOnSignal&) = delete;
};

// While one lives, a second signal waits for it to end: a file is written whole or not
// at all.
class TWholeWrite {
 public:
  TWholeWrite();
  ~TWholeWrite();
  TWholeWrite(const TWholeWrite&) = delete;
  TWholeWrite& operator=(const TWholeWrite&) = delete;
};

}  // namespace quorvel::companion
