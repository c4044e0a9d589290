// Winsock backend of UdpSocket.h.

#include <winsock2.h>
#include <ws2tcpip.h>

#include "UdpSocket.h"

namespace quorvel::inspect {

// Winsock codes are not errno values, so the number itself is printed.
ESocketError::ESocketError(const std::string& what, int code)
    : std::runtime_error(what + " (socket error " + std::to_string(code) + ")"), code_(code) {}

namespace {

constexpr int kBurst = 64;  // datagrams taken from one port before the next is served

}  // namespace

// Closes the sockets before WSACleanup, which would end Winsock under them. The flag is set only
// after a successful WSAStartup, because each success needs exactly one matching cleanup and a
// failure needs none.
struct TUdpPorts::TImpl {
  bool started = false;
  std::vector<WSAPOLLFD> sockets;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);
  ~TImpl() {
    for (const WSAPOLLFD& s : sockets) closesocket(s.fd);
    if (started) WSACleanup();
  }
};

TUdpPorts::TUdpPorts(const std::string& address, std::span<const int> ports) : impl_(std::make_unique<TImpl>()) {
  WSADATA data;
  // WSAStartup returns its error directly; WSAGetLastError cannot be relied on until it has
  // succeeded.
  if (const int error = WSAStartup(MAKEWORD(2, 2), &data)) throw ESocketError("cannot use sockets", error);
  impl_->started = true;
  for (const int port : ports) {
    const std::string where = "cannot listen on " + address + ":" + std::to_string(port);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<u_short>(port));
    // inet_addr, not inet_pton: the latter is missing before Vista's Winsock 2.2 update.
    local.sin_addr.s_addr = inet_addr(address.c_str());
    if (local.sin_addr.s_addr == INADDR_NONE && address != "255.255.255.255") throw ESocketError(where, WSAEINVAL);
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) throw ESocketError(where, WSAGetLastError());
    // Stored at once, so a throw from the calls below still gets it closed by the destructor.
    impl_->sockets.push_back({s, POLLRDNORM, 0});
    // The burst loop reads until the queue is empty. On a blocking socket it would hang after the
    // last datagram and starve the other ports.
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) throw ESocketError(where, WSAGetLastError());
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
      throw ESocketError(where, WSAGetLastError());
  }
}

TUdpPorts::~TUdpPorts() = default;

void TUdpPorts::Receive(int timeoutMs, const TDatagramSink& sink) {
  auto& sockets = impl_->sockets;
  const int ready = WSAPoll(sockets.data(), static_cast<ULONG>(sockets.size()), timeoutMs);
  if (ready == SOCKET_ERROR) throw ESocketError("cannot wait for packets", WSAGetLastError());
  for (std::size_t i = 0; i < sockets.size() && ready > 0; ++i) {
    // POLLERR is let through so that recvfrom can fetch the pending error; skipped, it could make
    // every later poll return at once.
    if (!(sockets[i].revents & (POLLRDNORM | POLLERR))) continue;
    for (int n = 0; n < kBurst; ++n) {
      sockaddr_in from{};
      int length = sizeof from;
      int size = recvfrom(sockets[i].fd, reinterpret_cast<char*>(impl_->buffer.data()),
                          static_cast<int>(impl_->buffer.size()), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (size == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) break;
        if (error == WSAECONNRESET) continue;  // an ICMP answer to an earlier send: not ours
        // WSAEMSGSIZE means the buffer was filled and the rest discarded, so the datagram is still
        // delivered, with the buffer's full size as its length.
        if (error != WSAEMSGSIZE) throw ESocketError("cannot receive", error);
        size = static_cast<int>(impl_->buffer.size());  // cut to the buffer
      }
      // The view is good only during this call, since the next recvfrom writes into the same
      // buffer. The index is the port's place in the list given to the constructor.
      sink(i, TBytes(impl_->buffer).first(static_cast<std::size_t>(size)),
           TSender{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
    }
  }
}

}  // namespace quorvel::inspect
