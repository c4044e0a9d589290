#pragma once

// The file, directory and code-page services the core needs. One backend per
// platform implements them (FileSystem_win32.cpp, FileSystem_posix.cpp); seen from
// here both behave alike and report failures as EInOutError with Windows codes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "InOutError.h"
#include "StreamSettings.h"
#include "UniqueHandle.h"

namespace quorvel {

// "\" on Windows, "/" elsewhere.
extern const char16_t kPathSeparator;

// The longest path the program creates or opens on Windows; longer ones are refused
// with code 3 before anything touches the disk, as Windows programs without long-path
// support do. Elsewhere the system's own limits apply.
inline constexpr std::size_t kMaxPathLength = 259;
#ifdef _WIN32
inline constexpr bool kPathLimited = true;
#else
inline constexpr bool kPathLimited = false;
#endif

// The process's current directory, asked of the system at each call.
TText CurrentDirectory();

// directory + separator + name.
TText JoinPath(TTextView directory, TTextView name);

// Text to the ANSI code page (Windows-1252 where there is none), with the code page's
// default character for what it cannot represent; never a look-alike.
std::string ToAnsi(TTextView text);
// Bytes in the ANSI code page back to text.
TText FromAnsi(std::string_view bytes);

// True when the path names an existing entry that is not a directory; a symbolic link
// counts only when its target is a non-directory that can be opened for reading.
bool IsExistingFile(const TText& path);

// Syncs the directory that holds path, so that a rename in it outlasts a power cut;
// on Windows the rename itself writes through.
void SyncDirectoryOf(const TText& path);

// Puts the file at from in the place of the one at to, in one step, so that whoever
// opens to at any moment reads the old file or the new one whole: rename on POSIX,
// MoveFileEx with replace on Windows. Both must be in one directory.
void PutInPlace(const TText& from, const TText& to);
// Removes a file, quietly when it cannot: what is left of a step that failed.
void RemoveFileQuietly(const TText& path) noexcept;

// A Windows HANDLE or a POSIX descriptor; -1 is invalid on both. Close is quiet and
// lives in the backend.
struct TFileHandleTraits {
  using type = std::intptr_t;
  static constexpr type Invalid() noexcept { return -1; }
  static void Close(type handle) noexcept;
};

// An open file. Writers replace any old file and let others read but not write;
// readers need the file to exist, ask read access only and share read only.
class TFile {
 public:
  static TFile CreateForWriting(const TText& path);
  static TFile OpenForReading(const TText& path);
  // A new file beside path, in its directory, under a name nobody can foresee, so that
  // nobody can have planted a link or a file there: created only where nothing is
  // (O_EXCL, CREATE_NEW), which never follows a link. temporary gets its path.
  static TFile CreateBeside(const TText& path, TText& temporary);
  // Also what is not a regular file and is read as a stream: a pipe, a FIFO, standard
  // input (/dev/stdin); a directory is refused, with the system's reason.
  static TFile OpenAnyForReading(const TText& path);

  // Destruction closes quietly: on an error path the file must be closed before the
  // error reaches the user, and a destructor cannot report anything.

  void Write(std::string_view bytes);
  // Returns the number of bytes read; 0 at the end of the file.
  std::size_t Read(char* buffer, std::size_t size);
  // Waits until what was written is on the disk (fsync, FlushFileBuffers).
  void Sync();
  // Closes and reports a failure of the close itself.
  void Close();

 private:
  explicit TFile(std::intptr_t handle) noexcept : handle_(handle) {}
  TUniqueHandle<TFileHandleTraits> handle_;
};

// The process's standard output or standard error, written as TFile writes, with the
// same errors. A Windows console takes characters, not bytes: it gets text, anything
// else (a pipe, a file, a terminal elsewhere) gets bytes, each the same content.
enum class TStandardStream { Output, Error };
void WriteStandard(TStandardStream stream, std::string_view bytes, TTextView text);

namespace detail {
// The window's limit on Windows (kMaxPathLength), code 3 past it; nothing elsewhere.
void RefuseLongPath(const TText& path);
// Backend halves of TFile's factories; the path length is already checked.
std::intptr_t CreateHandleForWriting(const TText& path);
// A new file at path, never one that is there, never through a link: -1 when
// something is there already (a file, a link, anything); other failures throw.
std::intptr_t CreateNewHandle(const TText& path);
std::intptr_t OpenHandleForReading(const TText& path);
std::intptr_t OpenAnyHandleForReading(const TText& path);
}  // namespace detail

}  // namespace quorvel
