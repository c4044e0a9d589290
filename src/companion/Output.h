#pragma once

// What the companion says, on standard output or standard error: UTF-8 to a pipe, a
// file or a terminal, characters to a Windows console. A failed write is an
// EInOutError, as any other.

#include <string>
#include <string_view>

#include "stream/FileSystem.h"

namespace quorvel::companion {

inline constexpr TStandardStream kOut = TStandardStream::Output;
inline constexpr TStandardStream kErr = TStandardStream::Error;

void Print(TStandardStream stream, std::string_view utf8);

// "quorvel-sdp: " and the message as a sentence, on standard error; a standard error
// that cannot be written leaves nowhere to say so, and the exit code still tells.
void Fail(const std::string& message);
// "quorvel-sdp: warning: " and the message.
void Warn(const std::string& message);

}  // namespace quorvel::companion
