#pragma once

// Ctrl+C, SIGTERM and the closing of a Windows console end the listening, not the
// work: the first ends the listen under way, and the command goes on to write what it
// learned and report; the second ends the program at once, though never in the middle
// of writing a file.

namespace quorvel::companion {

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
