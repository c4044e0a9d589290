#pragma once

// Base64 (RFC 4648, standard alphabet, padded, no line breaks), as the sprop
// parameters of RFC 6184 and RFC 7798 carry parameter sets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ByteReader.h"

namespace quorvel::inspect {

std::string Base64(TBytes bytes);
// nullopt for anything but whole, well-formed, padded base64.
std::optional<std::vector<std::uint8_t>> FromBase64(std::string_view text);

}  // namespace quorvel::inspect
