/*
 * Carries text between UTF-16 lines and an ANSI file through one fixed block in each writer or
 * reader. Written lines are converted and copied into the block, which goes to the file each time
 * it fills; Close sends the rest, so a writer dropped without Close loses its tail. Reading runs
 * the other way: Peek refills the block and ReadValue takes bytes from it up to a terminator.
 */
#include "LineTextFile.h"

#include <algorithm>

namespace quorvel {

TLineTextWriter::TLineTextWriter(const TText& path) : file_(TFile::CreateForWriting(path)) {}

void TLineTextWriter::Put(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), block_.size() - used_);
    std::copy_n(bytes.data(), n, block_.data() + used_);
    used_ += n;
    bytes.remove_prefix(n);
    if (used_ == block_.size()) {
      // Emptied before the write, so that if Write throws, a later Close does not send the same
      // block again.
      used_ = 0;
      file_.Write({block_.data(), block_.size()});
    }
  }
}

void TLineTextWriter::WriteLine(TTextView line) {
  Put(ToAnsi(line));
  Put("\r\n");
}

void TLineTextWriter::Close(bool durable) {
  if (used_ > 0) {
    const std::size_t n = std::exchange(used_, 0);
    file_.Write({block_.data(), n});
  }
  if (durable) file_.Sync();
  file_.Close();
}

void WriteLineTextFile(const TText& path, std::span<const TText> lines) {
  TLineTextWriter writer(path);
  for (const auto& line : lines) writer.WriteLine(line);
  writer.Close();
}

TLineTextReader::TLineTextReader(const TText& path) : file_(TFile::OpenForReading(path)) {}

int TLineTextReader::Peek() {
  if (pos_ == size_) {
    if (atEnd_) return -1;
    pos_ = 0;
    size_ = file_.Read(block_.data(), block_.size());
    if (size_ == 0) {
      // The end is remembered, so later calls return -1 without reading the file again.
      atEnd_ = true;
      return -1;
    }
  }
  return static_cast<unsigned char>(block_[pos_]);
}

TText TLineTextReader::ReadValue() {
  constexpr int kCtrlZ = 0x1A;
  std::string bytes;
  for (int c = Peek(); c != -1; c = Peek()) {
    ++pos_;
    if (c == '\n' || c == kCtrlZ) break;
    if (c == '\r') {
      if (Peek() == '\n') {
        ++pos_;
        break;
      }
      continue;  // a lone CR is dropped and the value goes on
    }
    bytes.push_back(static_cast<char>(c));
  }
  return FromAnsi(bytes);
}

void TLineTextReader::Close() { file_.Close(); }

}  // namespace quorvel
