// POSIX backend of FileSystem.h. It lets the core and its tests run natively and
// behave as the Windows backend does: Windows-1252 stands in for the ANSI code page,
// "/" for "\", advisory flock() locks carry the Windows share rules between programs
// that ask for them, and errno values are mapped onto the Windows codes the user
// would read on Windows.

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <array>
#include <vector>

#include "FileSystem.h"
#include "Utf8.h"

namespace quorvel {

const char16_t kPathSeparator = u'/';

namespace {

// The Windows code an errno value stands for. ENOENT depends on the path: Windows
// says "file not found" when the directory exists and "path not found" when not.
int WindowsCode(int error, const std::string& path) {
  switch (error) {
    case ENOENT: {
      const auto slash = path.find_last_of('/');
      const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
      struct stat st {};
      return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kErrorFileNotFound : kErrorPathNotFound;
    }
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: return kErrorAccessDenied;
    case EMFILE: case ENFILE: return kErrorTooManyOpenFiles;
    case ENOSPC: case EDQUOT: return kErrorDiskFull;
    case ETXTBSY: case EBUSY: case EWOULDBLOCK: return kErrorSharingViolation;
    case EILSEQ: case EINVAL: return kErrorInvalidName;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case ELOOP: return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    case EFBIG: return 223;   // ERROR_FILE_TOO_LARGE
    case EIO: return 1117;    // ERROR_IO_DEVICE
    default: return 31;       // ERROR_GEN_FAILURE: no closer Windows code
  }
}

// Reads errno on the line of the failing call, before anything can overwrite it; the
// system's words go with the code.
void ThrowErrnoIf(bool failed, const std::string& path = {}) {
  if (!failed) return;
  const int error = errno;
  throw EInOutError(WindowsCode(error, path), error);
}

class TIconv {
 public:
  TIconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    ThrowErrnoIf(cd_ == reinterpret_cast<iconv_t>(-1));
  }
  ~TIconv() { iconv_close(cd_); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;

  // Converts all of in; false when iconv refuses some of it.
  bool Convert(const void* in, std::size_t size, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.resize(size * 4 + 16);
    char* src = const_cast<char*>(static_cast<const char*>(in));
    char* dst = out.data();
    std::size_t left = size, room = out.size();
    const bool ok = iconv(cd_, &src, &left, &dst, &room) != static_cast<std::size_t>(-1) && left == 0;
    out.resize(out.size() - room);
    return ok;
  }

 private:
  iconv_t cd_;
};

// Windows-1252 in both directions, built once from the system's iconv tables. The
// five bytes that Windows-1252 leaves undefined are passed through as the C1 controls
// of the same value, which is what Windows does with them.
struct TCodePage {
  std::array<char16_t, 256> toText{};
  std::vector<char> fromText = std::vector<char>(0x10000, '?');

  TCodePage() {
    TIconv decode("UTF-16LE", "WINDOWS-1252");
    std::string out;
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      if (decode.Convert(&byte, 1, out) && out.size() == 2)
        toText[b] = static_cast<char16_t>(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8);
      else
        toText[b] = static_cast<char16_t>(b);
      fromText[toText[b]] = byte;
    }
  }
};

const TCodePage& CodePage() {
  static const TCodePage page;
  return page;
}

// File names keep every character: UTF-16 to the bytes of the file system, UTF-8 and
// the escaped bytes of names that are not. Any other lone surrogate has no form there,
// so such a name is refused as Windows refuses a bad name.
std::string FileName(const TText& path) {
  bool lossless = true;
  std::string name = ToUtf8(path, &lossless);
  if (!lossless || name.find('\0') != std::string::npos) throw EInOutError(kErrorInvalidName);
  return name;
}

TText TextFromFileName(const std::string& name) { return FromUtf8(name, true); }

int Descriptor(std::intptr_t h) { return static_cast<int>(h); }

// A device such as /dev/null would take the bytes and leave no file, as the device
// names do on Windows; refused with the same code.
void RequireRegularFile(int fd) {
  struct stat st {};
  ThrowErrnoIf(::fstat(fd, &st) != 0);
  if (S_ISREG(st.st_mode)) return;
  const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO, not a regular file"
                     : S_ISCHR(st.st_mode)  ? "a character device, not a regular file"
                     : S_ISBLK(st.st_mode)  ? "a block device, not a regular file"
                     : S_ISSOCK(st.st_mode) ? "a socket, not a regular file"
                                            : "not a regular file";
  throw EInOutError(kErrorInvalidName, 0, kind);
}

}  // namespace

void TFileHandleTraits::Close(std::intptr_t handle) noexcept { ::close(Descriptor(handle)); }

TText CurrentDirectory() {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    ThrowErrnoIf(errno != ERANGE);
    buffer.resize(buffer.size() * 2);
  }
  return TextFromFileName(buffer.data());
}

std::string ToAnsi(TTextView text) {
  const auto& page = CodePage();
  std::string bytes(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = page.fromText[text[i]];
  return bytes;
}

TText FromAnsi(std::string_view bytes) {
  const auto& page = CodePage();
  TText text(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = page.toText[static_cast<unsigned char>(bytes[i])];
  return text;
}

bool IsExistingFile(const TText& path) {
  std::string name;
  try {
    name = FileName(path);
  } catch (const EInOutError&) {
    return false;
  }
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!S_ISLNK(st.st_mode)) return true;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool file = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return file;
}

void PutInPlace(const TText& from, const TText& to) {
  const std::string target = FileName(to);
  ThrowErrnoIf(::rename(FileName(from).c_str(), target.c_str()) != 0, target);
}

void RemoveFileQuietly(const TText& path) noexcept {
  try {
    ::unlink(FileName(path).c_str());
  } catch (const EInOutError&) {
  }
}

namespace detail {

std::intptr_t CreateHandleForWriting(const TText& path) {
  const std::string name = FileName(path);
  // Without blocking: opening a FIFO for writing waits for a reader, for ever. With
  // none, the open says so, and what is not a regular file is refused either way.
  TUniqueHandle<TFileHandleTraits> fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd && errno == ENXIO) throw EInOutError(kErrorInvalidName, 0, "a FIFO that nobody reads, not a regular file");
  ThrowErrnoIf(!fd, name);
  RequireRegularFile(Descriptor(fd.Get()));
  ThrowErrnoIf(::fcntl(Descriptor(fd.Get()), F_SETFL, 0) != 0, name);
  // Lock before truncating, so a file that another program holds keeps its content.
  ThrowErrnoIf(::flock(Descriptor(fd.Get()), LOCK_EX | LOCK_NB) != 0, name);
  ThrowErrnoIf(::ftruncate(Descriptor(fd.Get()), 0) != 0, name);
  return fd.Release();
}

std::intptr_t CreateNewHandle(const TText& path) {
  const std::string name = FileName(path);
  // O_EXCL: created here, or refused; a link in its place is never followed.
  TUniqueHandle<TFileHandleTraits> fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd && errno == EEXIST) return -1;
  ThrowErrnoIf(!fd, name);
  return fd.Release();
}

std::intptr_t OpenHandleForReading(const TText& path) {
  const std::string name = FileName(path);
  // Without blocking, as above: a FIFO opened for reading waits for a writer.
  TUniqueHandle<TFileHandleTraits> fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  ThrowErrnoIf(!fd, name);
  RequireRegularFile(Descriptor(fd.Get()));
  ThrowErrnoIf(::fcntl(Descriptor(fd.Get()), F_SETFL, 0) != 0, name);
  ThrowErrnoIf(::flock(Descriptor(fd.Get()), LOCK_SH | LOCK_NB) != 0, name);
  return fd.Release();
}

std::intptr_t OpenAnyHandleForReading(const TText& path) {
  const std::string name = FileName(path);
  // Blocking: a FIFO's reader waits for its writer, as any reader of a pipe does.
  TUniqueHandle<TFileHandleTraits> fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  ThrowErrnoIf(!fd, name);
  struct stat st {};
  ThrowErrnoIf(::fstat(Descriptor(fd.Get()), &st) != 0);
  if (S_ISDIR(st.st_mode)) throw EInOutError(kErrorAccessDenied, EISDIR);
  return fd.Release();
}

}  // namespace detail

namespace {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    ThrowErrnoIf(written < 0);
    if (written == 0) throw EInOutError(kErrorShortWrite);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void TFile::Write(std::string_view bytes) { WriteAll(Descriptor(handle_.Get()), bytes); }

void WriteStandard(TStandardStream stream, std::string_view bytes, TTextView) {
  WriteAll(stream == TStandardStream::Output ? STDOUT_FILENO : STDERR_FILENO, bytes);
}

std::size_t TFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t read = ::read(Descriptor(handle_.Get()), buffer, size);
    if (read < 0 && errno == EINTR) continue;
    ThrowErrnoIf(read < 0);
    return static_cast<std::size_t>(read);
  }
}

void TFile::Sync() { ThrowErrnoIf(::fsync(Descriptor(handle_.Get())) != 0); }

void SyncDirectoryOf(const TText& path) {
  const std::string name = FileName(path);
  const auto slash = name.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  TUniqueHandle<TFileHandleTraits> fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ThrowErrnoIf(!fd, directory);
  // Some file systems cannot sync a directory (EINVAL): their renames are as durable
  // as they make them.
  if (::fsync(Descriptor(fd.Get())) != 0 && errno != EINVAL) ThrowErrnoIf(true, directory);
}

void TFile::Close() {
  if (!handle_) return;
  ThrowErrnoIf(::close(Descriptor(handle_.Release())) != 0);
}

}  // namespace quorvel
