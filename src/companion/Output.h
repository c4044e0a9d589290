#pragma once

// What the companion says, on standard output or standard error: UTF-8 to a pipe, a
// file or a terminal, characters to a Windows console. A failed write is an
// EInOutError, as any other.

#include <string>
#include <string_view>

#include "stream/FailureText.h"
#include "stream/FileSystem.h"

namespace quorvel::decode {
struct TPicture;
}

namespace quorvel::companion {

inline constexpr TStandardStream kOut = TStandardStream::Output;
inline constexpr TStandardStream kErr = TStandardStream::Error;

void Print(TStandardStream stream, std::string_view utf8);

// "quorvel-sdp: " and the message as a sentence, on standard error; a standard error
// that cannot be written leaves nowhere to say so, and the exit code still tells.
void Fail(const std::string& message);
// "quorvel-sdp: warning: " and the message.
void Warn(const std::string& message);

// The window's message, then where and why as the system says it.
using quorvel::IoFailureText;
// That text as a failure: the window's own message keeps its full stop when nothing
// follows it.
void FailIo(const EInOutError& error, const std::string& where);

// The file's bytes replaced whole; a second signal waits for it. An EInOutError when it
// cannot be written.
void WriteWholeFile(const TText& path, std::string_view bytes);
// The picture as PNG at the path (check --snapshot, learn --snapshot); false, having
// said why, when there is none or it cannot be written.
bool WriteSnapshot(const TText& path, const decode::TPicture* picture);

// Text as a terminal should show it: control characters (a name's CR or escape
// sequence) as \r, \x1b and so on; line feeds too unless keepLineFeeds, for text
// made of lines. Print escapes what goes to a terminal so; a value quoted in a message
// is escaped whole.
std::string Escaped(std::string_view utf8, bool keepLineFeeds = false);

}  // namespace quorvel::companion
