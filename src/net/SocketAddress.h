#pragma once

// What the two socket backends share of a socket address of either family. Included
// after the platform's own socket headers (BSD sockets' or Winsock's), whose
// sockaddr_in and sockaddr_in6 it fills and reads.

#include <cstring>

#include "Address.h"

namespace quorvel::inspect {

struct TSocketAddress {
  sockaddr_storage storage{};
  int length = 0;
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int Family() const { return storage.ss_family; }
};

inline TSocketAddress SocketAddress(TSender at) {
  TSocketAddress address;
  if (at.address.IsV6()) {
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(at.port);
    std::memcpy(&six.sin6_addr, at.address.Bytes().data(), 16);
    std::memcpy(&address.storage, &six, sizeof six);
    address.length = sizeof six;
  } else {
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = htons(at.port);
    four.sin_addr.s_addr = htonl(at.address.V4());
    std::memcpy(&address.storage, &four, sizeof four);
    address.length = sizeof four;
  }
  return address;
}

inline TSender SenderOf(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET6) {
    sockaddr_in6 six;
    std::memcpy(&six, &from, sizeof six);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &six.sin6_addr, 16);
    return {TIpAddress::V6(bytes), ntohs(six.sin6_port)};
  }
  sockaddr_in four;
  std::memcpy(&four, &from, sizeof four);
  return {TIpAddress(static_cast<std::uint32_t>(ntohl(four.sin_addr.s_addr))), ntohs(four.sin_port)};
}

}  // namespace quorvel::inspect
