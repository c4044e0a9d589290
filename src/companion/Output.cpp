#include "Output.h"

#include "Utf8.h"

namespace quorvel::companion {
namespace {

void SayOnStandardError(const std::string& line) {
  try {
    Print(kErr, "quorvel-sdp: " + line + "\n");
  } catch (const EInOutError&) {
  }
}

}  // namespace

void Print(TStandardStream stream, std::string_view utf8) { WriteStandard(stream, utf8, FromUtf8(utf8)); }

void Fail(const std::string& message) { SayOnStandardError(AsSentence(std::string_view(message))); }
void Warn(const std::string& message) { SayOnStandardError("warning: " + message); }

}  // namespace quorvel::companion
