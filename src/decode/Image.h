#pragma once

// A picture as a file a browser or image viewer opens.

#include <string>

#include "Decoder.h"

namespace quorvel::decode {

std::string Png(const TPicture& picture);
// quality: 1..100.
std::string Jpeg(const TPicture& picture, int quality = 80);

}  // namespace quorvel::decode
