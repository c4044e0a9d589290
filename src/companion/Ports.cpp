/*
 * Reads ports, port lists and address-and-port pairs from command-line text, giving nullopt for
 * malformed text. Port lists and HTTP addresses share one strict number reader, while UDP
 * addresses go through the inspect parser. Since nothing is kept between calls, the same function
 * can first check an argument and later produce its value.
 */
#include <algorithm>
#include <cctype>
#include <charconv>

#include "Commands.h"
#include "observe/Observation.h"

namespace quorvel::companion {
namespace {

std::optional<int> Port(std::string_view text) {
  int value = 0;
  // from_chars must stop exactly at the end, so "5004x" is refused; 70000 fits an int and falls to
  // the range test.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<THttpAddress> ParseHttpAddress(std::string_view text) {
  // The last colon, since an IPv6 address has its own: "[::1]:8574" splits into "[::1]" and
  // "8574".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view address = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  // Port 0: one the system picks, which watch then says.
  const auto port = portText == "0" ? std::optional(0) : Port(portText);
  if (!port) return std::nullopt;
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
    // The server reads the address itself; here only what an IPv6 address is made of.
    if (!std::all_of(address.begin(), address.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
      return std::nullopt;
    return THttpAddress{std::string(address), *port};
  }
  if (!inspect::ParseAddress(address)) return std::nullopt;
  return THttpAddress{std::string(address), *port};
}

std::optional<TUdpAddress> ParseUdpAddress(std::string_view text) {
  const auto sender = inspect::ParseSender(text);
  if (!sender) return std::nullopt;
  return TUdpAddress{inspect::AddressText(sender->address), sender->port};
}

std::optional<std::vector<int>> ParsePorts(std::string_view text) {
  std::vector<int> ports;
  for (;;) {
    // npos becomes the text's size, which marks the last item.
    const std::size_t comma = std::min(text.find(','), text.size());
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    const auto first = Port(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : Port(item.substr(dash + 1));
    // The difference is one less than the ports the range adds, so >= still allows exactly
    // kMaxPorts. Repeated ports count here, before they are removed below.
    if (!first || !last || *last < *first || ports.size() + static_cast<std::size_t>(*last - *first) >= kMaxPorts)
      return std::nullopt;
    for (int p = *first; p <= *last; ++p) ports.push_back(p);
    if (comma == text.size()) break;
    text.remove_prefix(comma + 1);
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

}  // namespace quorvel::companion
