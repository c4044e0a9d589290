/*
 * Turns an error code into the message its exception carries: fixed words for a few codes, the
 * bare number for others.
 */
#include "InOutError.h"

#include <array>
#include <string_view>

namespace quorvel {
namespace {

struct TMessage {
  int code;
  std::string_view text;
};

constexpr std::array kMessages{
    TMessage{2, "File not found"},       TMessage{3, "Invalid filename"},
    TMessage{4, "Too many open files"},  TMessage{5, "File access denied"},
    TMessage{100, "Read beyond end of file"}, TMessage{101, "Disk full"},
    TMessage{106, "Invalid numeric input"},
};

}  // namespace

std::string IoErrorMessage(int code) {
  for (const auto& m : kMessages)
    if (m.code == code) return std::string(m.text);
  // Code 112 has no entry, so it becomes "I/O error 112".
  return "I/O error " + std::to_string(code);
}

// The message depends on code alone; systemError and found are kept for SystemReason.
EInOutError::EInOutError(int code, int systemError, const char* found)
    : std::runtime_error(IoErrorMessage(code)), code_(code), systemError_(systemError), found_(found) {}

}  // namespace quorvel
