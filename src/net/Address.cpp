#include "Address.h"

#include <algorithm>
#include <charconv>

namespace quorvel::inspect {

std::string AddressText(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." + std::to_string(a >> 8 & 0xFF) + "." +
         std::to_string(a & 0xFF);
}

std::optional<std::uint32_t> ParseAddress(std::string_view text) {
  std::uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') || error != std::errc() ||
        end != part.data() + part.size() || value > 255)
      return std::nullopt;
    address = address << 8 | value;
    text.remove_prefix(std::min(dot + 1, text.size()));
  }
  return address;
}

bool IsMulticast(const std::string& address) {
  const auto parsed = ParseAddress(address);
  return parsed && *parsed >> 28 == 0xE;
}

std::string SenderText(TSender sender) { return AddressText(sender.address) + ":" + std::to_string(sender.port); }

}  // namespace quorvel::inspect
