// Winsock backend of UdpSocket.h.

#include <winsock2.h>
#include <ws2tcpip.h>

#include "UdpSocket.h"

namespace quorvel::inspect {

ESocketError::ESocketError(const std::string& what, int code)
    : std::runtime_error(what + " (socket error " + std::to_string(code) + ")"), code_(code) {}

struct TUdpReceiver::TImpl {
  bool started = false;
  SOCKET socket = INVALID_SOCKET;
  ~TImpl() {
    if (socket != INVALID_SOCKET) closesocket(socket);
    if (started) WSACleanup();
  }
};

TUdpReceiver::TUdpReceiver(const std::string& address, int port) : impl_(std::make_unique<TImpl>()) {
  const std::string where = "cannot listen on " + address + ":" + std::to_string(port);
  WSADATA data;
  if (const int error = WSAStartup(MAKEWORD(2, 2), &data)) throw ESocketError(where, error);
  impl_->started = true;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<u_short>(port));
  // inet_addr, not inet_pton: the latter is missing before Vista's Winsock 2.2 update.
  local.sin_addr.s_addr = inet_addr(address.c_str());
  if (local.sin_addr.s_addr == INADDR_NONE && address != "255.255.255.255") throw ESocketError(where, WSAEINVAL);
  impl_->socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (impl_->socket == INVALID_SOCKET) throw ESocketError(where, WSAGetLastError());
  if (::bind(impl_->socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    throw ESocketError(where, WSAGetLastError());
}

TUdpReceiver::~TUdpReceiver() = default;

std::optional<std::size_t> TUdpReceiver::Receive(std::span<std::uint8_t> buffer, int timeoutMs, std::string& sender) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(impl_->socket, &readable);
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int ready = select(0, &readable, nullptr, nullptr, &timeout);
  if (ready == SOCKET_ERROR) throw ESocketError("cannot wait for packets", WSAGetLastError());
  if (ready == 0) return std::nullopt;
  sockaddr_in from{};
  int length = sizeof from;
  const int n = recvfrom(impl_->socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                         reinterpret_cast<sockaddr*>(&from), &length);
  if (n == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (error == WSAEMSGSIZE) return buffer.size();  // cut to the buffer
    if (error == WSAECONNRESET) return std::nullopt;  // an ICMP answer to an earlier send: not ours
    throw ESocketError("cannot receive", error);
  }
  sender = std::string(inet_ntoa(from.sin_addr)) + ":" + std::to_string(ntohs(from.sin_port));
  return static_cast<std::size_t>(n);
}

}  // namespace quorvel::inspect
