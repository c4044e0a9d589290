#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel {

// The one failure of every file step. The code is the operating system's error code
// (Windows numbering on every backend); the message comes from IoErrorMessage alone.
class EInOutError : public std::runtime_error {
 public:
  // For the companion's messages, where the backend knows them: the system's own error
  // (errno on POSIX; Windows's code is the code) and what the backend found (a text of
  // static storage). Plain numbers and a pointer: the window's exe stays small.
  explicit EInOutError(int code, int systemError = 0, const char* found = nullptr);
  int Code() const noexcept { return code_; }
  int SystemError() const noexcept { return systemError_; }
  const char* Found() const noexcept { return found_; }

 private:
  int code_;
  int systemError_;
  const char* found_;
};

// Well-known codes used by the program itself.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;  // also a path too long to create
inline constexpr int kErrorTooManyOpenFiles = 4;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorSharingViolation = 32;
inline constexpr int kErrorDiskFull = 112;
inline constexpr int kErrorFileExists = 80;
inline constexpr int kErrorInvalidName = 123;
inline constexpr int kErrorFilenameTooLong = 206;
inline constexpr int kErrorShortWrite = 101;  // a write that wrote less than asked, without an error

std::string IoErrorMessage(int code);

// A message as the user reads it: a full stop is added when the last character comes
// after "." in the code table, so "I/O error 32" reads "I/O error 32." and a message
// ending in a space or a closing parenthesis stays as it is.
template <typename Char>
std::basic_string<Char> AsSentence(std::basic_string_view<Char> message) {
  std::basic_string<Char> text(message);
  if (!text.empty() && text.back() > Char('.')) text.push_back(Char('.'));
  return text;
}

}  // namespace quorvel
