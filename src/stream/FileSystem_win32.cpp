// Windows backend of FileSystem.h: the real program's file and code-page services.

#include <windows.h>

#include "FileSystem.h"

namespace quorvel {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

const char16_t kPathSeparator = u'\\';

namespace {

// The system's ANSI code page, read once when the program starts.
const UINT kAnsiCodePage = GetACP();

const wchar_t* Wide(const TText& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
const wchar_t* Wide(TTextView text) { return reinterpret_cast<const wchar_t*>(text.data()); }

// Reads the error on the line of the failing call, before anything can overwrite it.
void ThrowLastErrorIf(bool failed) {
  if (failed) throw EInOutError(static_cast<int>(GetLastError()));
}

HANDLE ToHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Names such as NUL, AUX or COM1, with any extension, open a device rather than a
// file: the step would "succeed", leave no file, or write to a serial port.
std::intptr_t RequireDiskFile(HANDLE h) {
  ThrowLastErrorIf(h == INVALID_HANDLE_VALUE);
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    throw EInOutError(kErrorInvalidName);
  }
  return reinterpret_cast<std::intptr_t>(h);
}

}  // namespace

void TFileHandleTraits::Close(std::intptr_t handle) noexcept { CloseHandle(ToHandle(handle)); }

TText CurrentDirectory() {
  TText dir;
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  // The directory can change between the two calls; retry until it fits.
  for (;;) {
    ThrowLastErrorIf(size == 0);
    dir.resize(size);
    DWORD length = GetCurrentDirectoryW(size, reinterpret_cast<wchar_t*>(dir.data()));
    ThrowLastErrorIf(length == 0);
    if (length < size) {
      dir.resize(length);
      return dir;
    }
    size = length;
  }
}

std::string ToAnsi(TTextView text) {
  if (text.empty()) return {};
  // Best-fit mapping would turn look-alikes of "\" or quotes into the real thing;
  // UTF-8 and a few other code pages accept no flags at all.
  const DWORD flags = (kAnsiCodePage == CP_UTF8 || kAnsiCodePage >= 50220) ? 0 : WC_NO_BEST_FIT_CHARS;
  const int length = static_cast<int>(text.size());
  int size = WideCharToMultiByte(kAnsiCodePage, flags, Wide(text), length, nullptr, 0, nullptr, nullptr);
  ThrowLastErrorIf(size == 0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  size = WideCharToMultiByte(kAnsiCodePage, flags, Wide(text), length, bytes.data(), size, nullptr, nullptr);
  ThrowLastErrorIf(size == 0);
  bytes.resize(static_cast<std::size_t>(size));
  return bytes;
}

TText FromAnsi(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  int size = MultiByteToWideChar(kAnsiCodePage, 0, bytes.data(), length, nullptr, 0);
  ThrowLastErrorIf(size == 0);
  TText text(static_cast<std::size_t>(size), u'\0');
  size = MultiByteToWideChar(kAnsiCodePage, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(text.data()), size);
  ThrowLastErrorIf(size == 0);
  text.resize(static_cast<std::size_t>(size));
  return text;
}

bool IsExistingFile(const TText& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  // A link counts only when its target can be opened for reading; without backup
  // semantics a directory target cannot be opened, so it is refused here too.
  HANDLE h = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

void PutInPlace(const TText& from, const TText& to) {
  ThrowLastErrorIf(!MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

void RemoveFileQuietly(const TText& path) noexcept { DeleteFileW(Wide(path)); }

namespace detail {

std::intptr_t CreateHandleForWriting(const TText& path) {
  return RequireDiskFile(CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::intptr_t CreateNewHandle(const TText& path) {
  // CREATE_NEW: created here, or refused, whatever is there (a link too).
  const HANDLE h = CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS))
    return -1;
  return RequireDiskFile(h);
}

std::intptr_t OpenHandleForReading(const TText& path) {
  return RequireDiskFile(CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A named pipe as well, not a device (a serial port would be read from); a directory
// fails to open (access denied).
std::intptr_t OpenAnyHandleForReading(const TText& path) {
  const HANDLE h = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ThrowLastErrorIf(h == INVALID_HANDLE_VALUE);
  if (GetFileType(h) == FILE_TYPE_CHAR) {
    CloseHandle(h);
    throw EInOutError(kErrorInvalidName);
  }
  return reinterpret_cast<std::intptr_t>(h);
}

}  // namespace detail

namespace {

void WriteAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    ThrowLastErrorIf(!WriteFile(h, bytes.data(), chunk, &written, nullptr));
    if (written == 0) throw EInOutError(kErrorShortWrite);
    bytes.remove_prefix(written);
  }
}

}  // namespace

void TFile::Write(std::string_view bytes) { WriteAll(ToHandle(handle_.Get()), bytes); }

void WriteStandard(TStandardStream stream, std::string_view bytes, TTextView text) {
  const HANDLE h = GetStdHandle(stream == TStandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  ThrowLastErrorIf(h == INVALID_HANDLE_VALUE);
  if (!h) throw EInOutError(6);  // ERROR_INVALID_HANDLE: started without the stream
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) {
    WriteAll(h, bytes);
    return;
  }
  // A console shows the bytes in its own code page, which is neither UTF-8 nor always
  // the ANSI one: it is given the characters.
  while (!text.empty()) {
    DWORD chunk = text.size() > 8192 ? 8192 : static_cast<DWORD>(text.size());
    if (chunk < text.size() && text[chunk - 1] >= 0xD800 && text[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    ThrowLastErrorIf(!WriteConsoleW(h, text.data(), chunk, &written, nullptr));
    if (written == 0) throw EInOutError(kErrorShortWrite);
    text.remove_prefix(written);
  }
}

std::size_t TFile::Read(char* buffer, std::size_t size) {
  const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD read = 0;
  ThrowLastErrorIf(!ReadFile(ToHandle(handle_.Get()), buffer, chunk, &read, nullptr));
  return read;
}

void TFile::Sync() { ThrowLastErrorIf(!FlushFileBuffers(ToHandle(handle_.Get()))); }

// MoveFileEx with MOVEFILE_WRITE_THROUGH returns once the move is on the disk.
void SyncDirectoryOf(const TText&) {}

void TFile::Close() {
  if (!handle_) return;
  ThrowLastErrorIf(!CloseHandle(ToHandle(handle_.Release())));
}

}  // namespace quorvel
