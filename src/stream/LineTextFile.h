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
  void WriteLine(TTextView line);
  // Writes the last block and closes; a failure of either is reported.
  void Close();

 private:
  void Put(std::string_view bytes);
  TFile file_;
  std::array<char, kTextBlockSize> block_{};
  std::size_t used_ = 0;
};

// Creates the file, writes every line, closes it.
void WriteLineTextFile(const TText& path, std::span<const TText> lines);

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
