#pragma once

// UTF-16, the core's text, to and from UTF-8, what command lines, terminals and POSIX
// file names speak. On POSIX a name is bytes, which need not be UTF-8: such bytes are
// kept as the lone surrogates U+DC80..U+DCFF (as Python's surrogateescape does) and
// come back as the same bytes, so that every name a user gives or a directory holds
// survives. Where escapeBytes is false, what has no form in the other becomes U+FFFD.

#include <string>
#include <string_view>

#include "StreamSettings.h"

namespace quorvel {

// Whether this system's names are bytes (POSIX), to be kept as given; on Windows the
// command line and file names are UTF-16 already.
#ifdef _WIN32
inline constexpr bool kNamesAreBytes = false;
#else
inline constexpr bool kNamesAreBytes = true;
#endif

// A lone surrogate that is no escaped byte becomes U+FFFD, and *lossless turns false.
std::string ToUtf8(TTextView text, bool* lossless = nullptr);
TText FromUtf8(std::string_view bytes, bool escapeBytes);

// The byte a unit stands for, when it is an escaped one.
inline bool IsEscapedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

}  // namespace quorvel
