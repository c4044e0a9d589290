#pragma once

// Helpers shared by the tests of both builds: temporary directories, raw file bytes,
// host shell commands (also from under Wine), and a second process holding a file.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream/InOutError.h"
#include "stream/StreamSettings.h"

namespace quorvel::test {

namespace fs = std::filesystem;

TText ToText(const fs::path& path);
fs::path ToPath(TTextView text);
// Text for messages: non-ASCII shown as \uXXXX.
std::string Printable(TTextView text);

// A new empty directory for one test, removed with all it holds afterwards (write
// permissions given back first, so a test may take them away).
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const fs::path& Path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Makes a directory the process's current one while it lives.
class TCurrentDirectory {
 public:
  explicit TCurrentDirectory(const fs::path& dir);
  ~TCurrentDirectory();

 private:
  fs::path old_;
};

std::string ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, std::string_view bytes);

// True under Wine, where host commands reach the Linux system below.
bool RunningUnderWine();
// The Linux path of a path of ours (identity natively).
std::string HostPath(const fs::path& path);
// Runs a /bin/sh command on the Linux host and returns its exit status; nullopt when
// no host shell can be reached (Windows proper).
std::optional<int> RunHost(const std::string& command);
// True when host commands run as root (mounts possible).
bool HostIsRoot();

// Another process holding a file open, as Windows programs do: a reader that does not
// share writing, or a writer.
enum class THold { Reading, Writing };
class THeldFile {
 public:
  THeldFile(const fs::path& path, THold how);
  ~THeldFile();
  THeldFile(const THeldFile&) = delete;
  THeldFile& operator=(const THeldFile&) = delete;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// A program run to its end, as a script runs it: its exit code and both outputs.
struct TRun {
  int exitCode = -1;  // -1: it did not end within the time allowed
  std::string out, err;
};
// Runs program with these (UTF-8) arguments in the current directory, for at most a
// minute. Standard output goes to standardOutput when one is named (a device such as
// a full disk's stand-in), and is then not read back.
TRun RunProgram(const fs::path& program, const std::vector<std::string>& arguments,
                const fs::path& standardOutput = {});

// Test main hook: runs a holder child when the arguments ask for one.
bool RunHolderIfAsked(int argc, char** argv, int& exitCode);
// Natively as root: stop bypassing file permissions, so permission failures are real.
void DropPermissionOverride();

}  // namespace quorvel::test

// Expects statement to throw EInOutError with this code and its table message.
#define EXPECT_IO_ERROR(statement, expected_code)                                        \
  do {                                                                                   \
    try {                                                                                \
      statement;                                                                         \
      ADD_FAILURE() << #statement " did not throw; expected code " << (expected_code);   \
    } catch (const ::quorvel::EInOutError& e) {                                          \
      EXPECT_EQ(e.Code(), (expected_code));                                              \
      EXPECT_EQ(std::string(e.what()), ::quorvel::IoErrorMessage(expected_code));        \
    }                                                                                    \
  } while (0)
