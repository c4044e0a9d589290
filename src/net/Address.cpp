/*
 * Converts IP addresses between text, bytes and TIpAddress, and classifies them. Text is parsed
 * strictly, with nullopt for whatever does not fit, and ParseAddress chooses the IPv4 or IPv6
 * parser by whether there is a colon. IPv4 lives in low_ alone, IPv6 in high_ and low_ together.
 * An IPv4 address mapped into IPv6 is folded to plain IPv4 in V6, so that one sender compares and
 * prints alike from either kind of socket.
 */
#include "Address.h"

#include <algorithm>
#include <charconv>

namespace quorvel::inspect {
namespace {

// ::ffff:0:0/96, IPv4 as an IPv6 socket reports it.
bool Mapped(const std::array<std::uint8_t, 16>& b) {
  return std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) && b[10] == 0xFF && b[11] == 0xFF;
}

// Takes exactly four decimal parts. A leading zero is refused, as "010" is read as octal by some
// programs.
std::optional<std::uint32_t> ParseV4(std::string_view text) {
  std::uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth part is all that remains, so in "1.2.3.4.5" it is "4.5", which from_chars does
    // not consume to the end, and the text is refused.
    const std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') || error != std::errc() ||
        end != part.data() + part.size() || value > 255)
      return std::nullopt;
    address = address << 8 | value;
    // After the last part dot is already the text's size, and removing one more character than
    // there is would be undefined.
    text.remove_prefix(std::min(dot + 1, text.size()));
  }
  return address;
}

// RFC 4291 2.2's text forms.
std::optional<std::array<std::uint8_t, 16>> ParseV6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0, gap = -1;  // gap: the group "::" stands before
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    if (colon == std::string_view::npos && part.find('.') != std::string_view::npos) {
      const auto v4 = ParseV4(part);
      // The dotted tail fills two groups, so at most six may stand before it; a seventh would make
      // the second write run past the array.
      if (!v4 || count > 6) return std::nullopt;
      groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(*v4 >> 16);
      groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(*v4);
      text = {};
      break;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
    if (part.empty() || part.size() > 4 || error != std::errc() || end != part.data() + part.size() || count == 8)
      return std::nullopt;
    groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(value);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    if (text.starts_with(":")) {
      if (gap >= 0) return std::nullopt;
      // In "fd00::2" one group has been read when the second colon is met, so gap is 1. A second
      // "::" is refused, since the zeros could not be shared out between the two.
      gap = count;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a trailing single colon
    }
  }
  // Without "::" all eight groups must be there; with it at most seven, as it stands for at least
  // one.
  if (gap < 0 ? count != 8 : count > 7) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    std::copy(groups.begin(), groups.begin() + gap, full.begin());
    // The groups after the gap are set against the end. For "fd00::2:5004", count is 3 and gap 1:
    // fd00 goes to index 0, the other two to 6 and 7, and zeros stay between.
    std::copy(groups.begin() + gap, groups.begin() + count, full.end() - (count - gap));
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(full[i]);
  }
  return bytes;
}

// RFC 5952 4: lower-case hex without leading zeros; the longest run of two or more
// zero groups (the first of equals) as "::".
std::string V6Text(const std::array<std::uint8_t, 16>& b) {
  std::array<unsigned, 8> g{};
  for (std::size_t i = 0; i < 8; ++i) g[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
  // Starting at length 1 and asking for more keeps a single zero group from being shortened, and
  // lets the first of equal runs win. In 2001:db8:0:1:0:0:0:1 the run at 4 wins, giving
  // 2001:db8:0:1::1.
  int best = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && g[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > bestLength) best = i, bestLength = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      text += "::";
      // One less than the run, because the loop's own step adds the last.
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && !text.ends_with(':')) text += ':';
    const unsigned v = g[static_cast<std::size_t>(i)];
    bool started = false;
    // Digits go from the highest down, and zeros are skipped until one has been written: 0x0db8
    // gives "db8". The last digit is written regardless, so a zero group gives "0".
    for (int shift = 12; shift >= 0; shift -= 4)
      if (const unsigned digit = v >> shift & 0xF; digit || started || shift == 0) {
        text += kHex[digit];
        started = true;
      }
  }
  return text;
}

}  // namespace

TIpAddress TIpAddress::V6(const std::array<std::uint8_t, 16>& bytes) {
  if (Mapped(bytes))
    return TIpAddress(static_cast<std::uint32_t>(bytes[12] << 24 | bytes[13] << 16 | bytes[14] << 8 | bytes[15]));
  TIpAddress address;
  address.v6_ = true;
  for (std::size_t i = 0; i < 8; ++i) {
    address.high_ = address.high_ << 8 | bytes[i];
    address.low_ = address.low_ << 8 | bytes[8 + i];
  }
  return address;
}

// IPv4 fills the first four bytes and leaves twelve zeros. That is not the mapped form, so V6
// would not turn these bytes back into the same address.
std::array<std::uint8_t, 16> TIpAddress::Bytes() const {
  std::array<std::uint8_t, 16> bytes{};
  if (!v6_) {
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(low_ >> (24 - 8 * i));
    return bytes;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<std::uint8_t>(high_ >> (56 - 8 * i));
    bytes[8 + i] = static_cast<std::uint8_t>(low_ >> (56 - 8 * i));
  }
  return bytes;
}

bool TIpAddress::Multicast() const { return v6_ ? high_ >> 56 == 0xFF : low_ >> 28 == 0xE; }

// The mask leaves out the scope, the low half of the second byte: ff3e:0:: and ff35:0:: both
// match, while ff3e:20:: does not.
bool TIpAddress::SourceSpecific() const {
  // ff3x:0000::/32: the first byte ff, the second 3x, the next two 0.
  return v6_ ? (high_ >> 32 & 0xFFF0FFFF) == 0xFF300000 : low_ >> 24 == 232;
}

std::string AddressText(const TIpAddress& a) {
  if (a.IsV6()) return V6Text(a.Bytes());
  const auto b = a.Bytes();
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::optional<TIpAddress> ParseAddress(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    const auto v4 = ParseV4(text);
    return v4 ? std::optional<TIpAddress>(*v4) : std::nullopt;
  }
  const auto v6 = ParseV6(text);
  return v6 ? std::optional(TIpAddress::V6(*v6)) : std::nullopt;
}

// Text that is no address, such as a host name, gives false rather than an error.
bool IsMulticast(const std::string& address) {
  const auto parsed = ParseAddress(address);
  return parsed && parsed->Multicast();
}

bool IsIpv6(std::string_view address) {
  const auto parsed = ParseAddress(address);
  return parsed && parsed->IsV6();
}

TInterfaceBy InterfaceGivenBy(std::string_view interface) {
  if (interface.empty() || interface == "0.0.0.0" || interface == "::") return TInterfaceBy::Choice;
  if (interface.find_first_not_of("0123456789") == std::string_view::npos && interface.size() < 10)
    return TInterfaceBy::Number;
  return ParseAddress(interface) ? TInterfaceBy::Address : TInterfaceBy::Name;
}

std::string SenderText(TSender sender) {
  const std::string address = AddressText(sender.address);
  return (sender.address.IsV6() ? "[" + address + "]" : address) + ":" + std::to_string(sender.port);
}

// Only the last word is taken as the address, and what stands before it is kept: "from fd00::2"
// with 5004 gives "from [fd00::2]:5004".
std::string WithPort(std::string_view address, int port) {
  const std::size_t space = address.rfind(' ');
  const std::size_t start = space == std::string_view::npos ? 0 : space + 1;
  const std::string_view last = address.substr(start);
  const std::string host = last.find(':') == std::string_view::npos ? std::string(last) : "[" + std::string(last) + "]";
  return std::string(address.substr(0, start)) + host + ":" + std::to_string(port);
}

std::optional<TSender> ParseSender(std::string_view text) {
  // The last colon divides host from port, since an IPv6 host has colons of its own.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  const bool bracketed = host.starts_with('[') && host.ends_with(']');
  if (bracketed) host = host.substr(1, host.size() - 2);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
    return std::nullopt;
  const auto address = ParseAddress(host);
  // IPv6 only in brackets: "fd00::2:5004" would be an address without a port.
  if (!address || address->IsV6() != bracketed) return std::nullopt;
  return TSender{*address, static_cast<std::uint16_t>(value)};
}

}  // namespace quorvel::inspect
