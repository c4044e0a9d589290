#pragma once

// What the two socket backends share of an IPv4 socket address. Included after the
// platform's own socket headers (BSD sockets' or Winsock's), whose sockaddr_in it
// fills and reads.

#include "Address.h"

namespace quorvel::inspect {

inline sockaddr_in SocketAddress(TSender at) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(at.port);
  address.sin_addr.s_addr = htonl(at.address);
  return address;
}

inline TSender SenderOf(const sockaddr_in& address) { return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)}; }

}  // namespace quorvel::inspect
