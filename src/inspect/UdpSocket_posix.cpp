// BSD sockets backend of UdpSocket.h.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "UdpSocket.h"

namespace quorvel::inspect {

ESocketError::ESocketError(const std::string& what, int code)
    : std::runtime_error(what + ": " + strerror(code)), code_(code) {}

struct TUdpReceiver::TImpl {
  int fd = -1;
  ~TImpl() {
    if (fd >= 0) ::close(fd);
  }
};

TUdpReceiver::TUdpReceiver(const std::string& address, int port) : impl_(std::make_unique<TImpl>()) {
  const std::string where = "cannot listen on " + address + ":" + std::to_string(port);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) throw ESocketError(where, EINVAL);
  impl_->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (impl_->fd < 0) throw ESocketError(where, errno);
  if (::bind(impl_->fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) throw ESocketError(where, errno);
}

TUdpReceiver::~TUdpReceiver() = default;

std::optional<std::size_t> TUdpReceiver::Receive(std::span<std::uint8_t> buffer, int timeoutMs, std::string& sender) {
  pollfd wait{impl_->fd, POLLIN, 0};
  const int ready = ::poll(&wait, 1, timeoutMs);
  if (ready < 0 && errno == EINTR) return std::nullopt;
  if (ready < 0) throw ESocketError("cannot wait for packets", errno);
  if (ready == 0) return std::nullopt;
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t n = ::recvfrom(impl_->fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return std::nullopt;
    throw ESocketError("cannot receive", errno);
  }
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  sender = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
  return static_cast<std::size_t>(n);
}

}  // namespace quorvel::inspect
