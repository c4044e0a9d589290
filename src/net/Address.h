#pragma once

// The IPv4 addresses the companion takes and prints: a sender's address and port, the
// dotted-decimal text of an address, and whether it names a group.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::inspect {

// A sender's IPv4 address and port, in host order.
struct TSender {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  auto operator<=>(const TSender&) const = default;
};
std::string AddressText(std::uint32_t address);
// The address of its dotted-decimal text: four numbers 0..255 without leading zeros;
// nullopt for any other text.
std::optional<std::uint32_t> ParseAddress(std::string_view text);
// True for an IPv4 multicast address, 224.0.0.0/4, in dotted-decimal form.
bool IsMulticast(const std::string& address);
std::string SenderText(TSender sender);

}  // namespace quorvel::inspect
