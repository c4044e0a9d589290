#pragma once

// What the companion says, on standard output or standard error: UTF-8 to a pipe, a
// file or a terminal, characters to a Windows console. A failed write is an
// EInOutError, as any other.

#include <string_view>

#include "stream/FileSystem.h"

namespace quorvel::companion {

inline constexpr TStandardStream kOut = TStandardStream::Output;
inline constexpr TStandardStream kErr = TStandardStream::Error;

void Print(TStandardStream stream, std::string_view utf8);

}  // namespace quorvel::companion
