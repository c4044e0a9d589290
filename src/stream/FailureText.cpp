/*
 * Builds one line from a caught error: its message, then the place and the reason, each added
 * after a colon only when not empty.
 */
#include "FailureText.h"

#include <cstring>

#include "Utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvel {

// Windows has its own words for its codes.
std::string SystemReason(const EInOutError& error) {
  // The backend's own finding comes first: for a FIFO it is thrown with system error 0, which has
  // no words.
  if (error.Found()) return error.Found();
#ifdef _WIN32
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(error.Code()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Copied before LocalFree releases the buffer FormatMessageW allocated; on failure n is 0 and
  // the reason stays empty.
  std::string reason = n ? ToUtf8(TTextView(reinterpret_cast<const char16_t*>(text), n)) : std::string();
  LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' || reason.back() == ' '))
    reason.pop_back();
  return reason;
#else
  return error.SystemError() ? std::strerror(error.SystemError()) : std::string();
#endif
}

std::string IoFailureText(const EInOutError& error, const std::string& where) {
  std::string text = error.what();
  if (!where.empty()) text += ": " + where;
  if (const std::string reason = SystemReason(error); !reason.empty()) text += ": " + reason;
  return text;
}

}  // namespace quorvel
