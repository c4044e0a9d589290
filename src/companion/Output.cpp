/*
 * Text for the user passes through Print, which escapes it when the stream is a terminal and
 * leaves it unescaped for a pipe or file. Fail, Warn and FailIo add the program's prefix and go
 * through a helper that swallows a failed write, whereas Print lets EInOutError out to its caller.
 * WriteSnapshot encodes a picture as PNG, hands it to WriteWholeFile, and turns a missing picture
 * or a failed write into a message and false.
 */
#include "Output.h"

#include <cstdio>
#include <cstring>

#include "Signals.h"
#include "stream/FailureText.h"
#include "decode/Image.h"
#include "Utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quorvel::companion {
namespace {

void SayOnStandardError(const std::string& line) {
  try {
    Print(kErr, "quorvel-sdp: " + line + "\n");
  } catch (const EInOutError&) {
  }
}

bool IsTerminal(TStandardStream stream) {
#ifdef _WIN32
  // GetConsoleMode succeeds only on a console handle, so a redirected stream gives zero here.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(stream == kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(stream == kOut ? STDOUT_FILENO : STDERR_FILENO) == 1;
#endif
}

}  // namespace

void Print(TStandardStream stream, std::string_view utf8) {
  if (IsTerminal(stream)) {
    const std::string shown = Escaped(utf8, true);
    // Both forms are made from the escaped text; converting utf8 itself would hand on raw control
    // characters.
    WriteStandard(stream, shown, FromUtf8(shown));
  } else {
    WriteStandard(stream, utf8, FromUtf8(utf8));
  }
}

void Fail(const std::string& message) { SayOnStandardError(AsSentence(std::string_view(message))); }
void Warn(const std::string& message) { SayOnStandardError("warning: " + message); }

void WriteWholeFile(const TText& path, std::string_view bytes) {
  // Lives until the function returns, so it spans create, write and close.
  const TWholeWrite whole;
  TFile file = TFile::CreateForWriting(path);
  file.Write(bytes);
  file.Close();
}

bool WriteSnapshot(const TText& path, const decode::TPicture* picture) {
  const std::string where = ToUtf8(path);
  if (!picture) {
    Warn("no picture for " + Escaped(where) + ": no key frame was decoded");
    return false;
  }
  try {
    WriteWholeFile(path, decode::Png(*picture));
    return true;
  } catch (const EInOutError& e) {
    FailIo(e, where);
    return false;
  }
}

void FailIo(const EInOutError& error, const std::string& where) {
  const std::string text = IoFailureText(error, where);
  SayOnStandardError(text == error.what() ? AsSentence(std::string_view(text)) : text);
}

std::string Escaped(std::string_view utf8, bool keepLineFeeds) {
  std::string shown;
  shown.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == '\n' && keepLineFeeds) {
      shown += '\n';
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr const char* kNamed[] = {"\\0", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "\\a",
                                               "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
      // Codes 1 to 6 have a null entry and those from 14 up have none, so both fall through to
      // hex: 0x01 becomes \x01, while 9 becomes \t.
      const char* named = c < std::size(kNamed) ? kNamed[c] : nullptr;
      if (named) {
        shown += named;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        shown += hex;
      }
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      // C1 controls, U+0080..U+009F, which terminals also obey.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(utf8[++i]));
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace quorvel::companion
