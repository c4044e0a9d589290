#pragma once

// The addresses the companion takes and prints, of both families: a sender's address
// and port, an address's text (dotted decimal; RFC 5952's form of IPv6), and what kind
// of group an address names.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::inspect {

// An IPv4 or an IPv6 address. IPv4 is kept as IPv4, never as ::ffff:a.b.c.d, so that
// one sender is one value whichever way the system reported it. Ordered IPv4 first,
// each family by its numeric value; held as two numbers, since every datagram's sender
// is compared with others.
class TIpAddress {
 public:
  constexpr TIpAddress() = default;  // 0.0.0.0
  // An IPv4 address in host order. Implicit: an IPv4 address is a number everywhere the
  // packets and the tests write one.
  constexpr TIpAddress(std::uint32_t v4) : low_(v4) {}  // NOLINT(google-explicit-constructor)
  // An IPv6 address of its 16 bytes in network order; an IPv4-mapped one is its IPv4.
  static TIpAddress V6(const std::array<std::uint8_t, 16>& bytes);

  bool IsV6() const { return v6_; }
  // The IPv4 address in host order; 0 for an IPv6 one.
  std::uint32_t V4() const { return v6_ ? 0 : static_cast<std::uint32_t>(low_); }
  // Network order: the first 4 bytes of IPv4, all 16 of IPv6.
  std::array<std::uint8_t, 16> Bytes() const;
  // 0.0.0.0 or ::
  bool Unspecified() const { return high_ == 0 && low_ == 0; }
  // 224.0.0.0/4 or ff00::/8.
  bool Multicast() const;
  // RFC 4607's ranges, whose senders a receiver must name: 232.0.0.0/8 and ff3x::/32.
  bool SourceSpecific() const;
  // The family's word in a description: "IP4" or "IP6".
  const char* Family() const { return v6_ ? "IP6" : "IP4"; }

  auto operator<=>(const TIpAddress&) const = default;

 private:
  bool v6_ = false;
  // IPv6: its first and last 8 bytes as big-endian numbers; IPv4: 0, and its number.
  std::uint64_t high_ = 0, low_ = 0;
};

// A sender's address and port.
struct TSender {
  TIpAddress address;
  std::uint16_t port = 0;
  auto operator<=>(const TSender&) const = default;
};
// "10.0.0.2", "fd00::2"
std::string AddressText(const TIpAddress& address);
// The address of its text: IPv4's four numbers 0..255 without leading zeros, or IPv6's
// eight groups of at most four hex digits, one "::" standing for zero groups, the last
// two as dotted decimal if wanted; nullopt for any other text (a zone, a prefix).
std::optional<TIpAddress> ParseAddress(std::string_view text);
// True for the text of a multicast address of either family.
bool IsMulticast(const std::string& address);
// True for the text of an IPv6 address.
bool IsIpv6(std::string_view address);
// How an interface to join a group on is given: the system's choice ("", "0.0.0.0",
// "::"), its number, one of its addresses, or its name.
enum class TInterfaceBy { Choice, Number, Address, Name };
TInterfaceBy InterfaceGivenBy(std::string_view interface);
// "10.0.0.2:5004", "[fd00::2]:5004"
std::string SenderText(TSender sender);
// The text of an address (after any words before it: "group ff15::1") with a port, as
// SenderText writes one: "group [ff15::1]:5004".
std::string WithPort(std::string_view address, int port);
// An address with a port, as SenderText writes it (an IPv6 address in brackets);
// nullopt for another text or a port out of 1..65535.
std::optional<TSender> ParseSender(std::string_view text);

}  // namespace quorvel::inspect
