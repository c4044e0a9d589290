#include "Output.h"

#include "Utf8.h"

namespace quorvel::companion {

void Print(TStandardStream stream, std::string_view utf8) { WriteStandard(stream, utf8, FromUtf8(utf8)); }

}  // namespace quorvel::companion
