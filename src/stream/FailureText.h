#pragma once

// A file step's failure as a person reads it where there is room for more than the
// window's message: the message, where, and why as the system says it.

#include <string>

#include "InOutError.h"

namespace quorvel {

// What the backend found, or the system's words for its error (errno's, or Windows's
// own for its code); empty when neither says anything.
std::string SystemReason(const EInOutError& error);

// The window's message, then where and why: "I/O error 112: /srv/sdp/cam.sdp: No space
// left on device".
std::string IoFailureText(const EInOutError& error, const std::string& where);

}  // namespace quorvel
