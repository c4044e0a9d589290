// BSD sockets backend of UdpSocket.h.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "UdpSocket.h"

namespace quorvel::inspect {

ESocketError::ESocketError(const std::string& what, int code)
    : std::runtime_error(what + ": " + strerror(code)), code_(code) {}

namespace {

constexpr int kBurst = 64;  // datagrams taken from one port before the next is served

// A thousand ports pass the usual soft limit of 1,024 descriptors; the hard one is the
// system's word.
void AllowDescriptors(std::size_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, needed);
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

struct TUdpPorts::TImpl {
  std::vector<pollfd> sockets;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);
  ~TImpl() {
    for (const pollfd& s : sockets) ::close(s.fd);
  }
};

TUdpPorts::TUdpPorts(const std::string& address, std::span<const int> ports) : impl_(std::make_unique<TImpl>()) {
  AllowDescriptors(ports.size() + 64);
  for (const int port : ports) {
    const std::string where = "cannot listen on " + address + ":" + std::to_string(port);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) throw ESocketError(where, EINVAL);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw ESocketError(where, errno);
    impl_->sockets.push_back({fd, POLLIN, 0});
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) throw ESocketError(where, errno);
  }
}

TUdpPorts::~TUdpPorts() = default;

void TUdpPorts::Receive(int timeoutMs, const TDatagramSink& sink) {
  auto& sockets = impl_->sockets;
  const int ready = ::poll(sockets.data(), sockets.size(), timeoutMs);
  if (ready < 0 && errno == EINTR) return;
  if (ready < 0) throw ESocketError("cannot wait for packets", errno);
  for (std::size_t i = 0; i < sockets.size() && ready > 0; ++i) {
    if (!(sockets[i].revents & POLLIN)) continue;
    for (int n = 0; n < kBurst; ++n) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t size = ::recvfrom(sockets[i].fd, impl_->buffer.data(), impl_->buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &length);
      if (size < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED) break;
        throw ESocketError("cannot receive", errno);
      }
      sink(i, TBytes(impl_->buffer).first(static_cast<std::size_t>(size)),
           TSender{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
    }
  }
}

}  // namespace quorvel::inspect
