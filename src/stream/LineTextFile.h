#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "FileSystem.h"

namespace quorvel {

// Both text files are written and read through a buffer of this many bytes: a block
// goes to the file when it is full, the rest at close.
inline constexpr std::size_t kTextBlockSize = 128;

// Writes lines in the ANSI code page, each followed by CR LF, to a new file that
// replaces any old one.
class TLineTextWriter {
 public:
  explicit TLineTextWriter(const TText& path);
  explicit TLineTextWriter(TFile file) : file_(std::move(file)) {}
  void WriteLine(TTextView line);
  // Writes the last block and closes; a failure of either is reported. durable: the
  // bytes are on the disk before the close returns.
  void Close(bool durable = false);

 private:
  void Put(std::string_view bytes);
  TFile file_;
  std::array<char, kTextBlockSize> block_{};
  std::size_t used_ = 0;
};

// Creates the file, writes every line, closes it.
void WriteLineTextFile(const TText& path, std::span<const TText> lines);

// Replaces the file at path with one of these lines, so that whoever opens it at any
// moment, or after a power cut, reads the old file or the new one whole: written to a
// new file beside it under a name nobody can plant, synced, renamed over it, and the
// rename synced. On failure nothing is left but the old file.
void ReplaceLineTextFile(const TText& path, std::span<const TText> lines);

// Reads values from a text file in the ANSI code page. A value ends at LF, CR LF,
// Ctrl-Z or the end of the file; a CR not followed by LF is dropped.
class TLineTextReader {
 public:
  explicit TLineTextReader(const TText& path);
  // The next value, moving past its terminator only; empty past the end.
  TText ReadValue();
  void Close();

 private:
  // The next byte without taking it; -1 at the end of the file.
  int Peek();
  TFile file_;
  std::array<char, kTextBlockSize> block_{};
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  bool atEnd_ = false;
};

}  // namespace quorvel
