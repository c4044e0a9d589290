#pragma once

// Base64 (RFC 4648, standard alphabet, padded, no line breaks), as the sprop
// parameters of RFC 6184 and RFC 7798 carry parameter sets; and hexadecimal, as RFC
// 3640's and RFC 6416's config parameters carry AAC's configuration.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ByteReader.h"

namespace quorvel::inspect {

std::string Base64(TBytes bytes);
// nullopt for anything but whole, well-formed, padded base64.
std::optional<std::vector<std::uint8_t>> FromBase64(std::string_view text);

std::string Hex(TBytes bytes, bool upper);
// nullopt for anything but pairs of hexadecimal digits, in either case.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text);

}  // namespace quorvel::inspect
