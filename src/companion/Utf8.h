#pragma once

#include <string>
#include <string_view>

#include "stream/StreamSettings.h"

namespace quorvel::companion {

// Command lines and terminals speak UTF-8; the core's text is UTF-16. A unit that has
// no form in the other (a lone surrogate, a broken sequence) becomes U+FFFD.
std::string ToUtf8(TTextView text);
TText FromUtf8(std::string_view bytes);

}  // namespace quorvel::companion
