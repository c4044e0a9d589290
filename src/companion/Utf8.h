#pragma once

#include <string>
#include <string_view>

#include "stream/Utf8.h"

namespace quorvel::companion {

// Command lines and terminals speak UTF-8; the core's text is UTF-16. On POSIX bytes
// that are not UTF-8 (a name, a path) are kept as they are; on Windows, whose command
// line is UTF-16 already, what has no form in the other becomes U+FFFD.
inline std::string ToUtf8(TTextView text) { return quorvel::ToUtf8(text); }
inline TText FromUtf8(std::string_view bytes) { return quorvel::FromUtf8(bytes, kNamesAreBytes); }

}  // namespace quorvel::companion
