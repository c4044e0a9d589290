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

#include <optional>

#include "UdpSocket.h"

namespace quorvel::inspect {

// The code must be an errno value, since strerror supplies the text.
ESocketError::ESocketError(const std::string& what, int code)
    : std::runtime_error(what + ": " + strerror(code)), code_(code) {}

namespace {

constexpr int kBurst = 64;  // datagrams taken from one port before the next is served

// A thousand ports pass the usual soft limit of 1,024 descriptors; the hard one is the
// system's word.
void AllowDescriptors(std::size_t needed) {
  // A best effort whose failure is not reported: if descriptors still run out, socket() fails in
  // the constructor and says so. For 1064 needed with a soft limit of 1024, a hard limit of 4096
  // raises it to 1064, while a hard limit of 1024 leaves it as it is.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, needed);
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

// Sockets stand in the order of the ports given, so an index into them is also the port's index
// handed to the sink.
struct TUdpPorts::TImpl {
  std::vector<pollfd> sockets;
  std::optional<ip_mreq> group;
  // Larger than any IPv4 UDP payload (65507 bytes), so no datagram is cut. All sockets share it,
  // and each receive overwrites the one before.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);
  // Also runs when the TUdpPorts constructor throws halfway, as impl_ is already built by then. A
  // socket that had not yet joined the group just fails the drop, whose result is ignored.
  ~TImpl() {
    for (const pollfd& s : sockets) {
      if (group) ::setsockopt(s.fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &*group, sizeof *group);
      ::close(s.fd);
    }
  }
};

TUdpPorts::TUdpPorts(const TListenAddress& at, std::span<const int> ports) : impl_(std::make_unique<TImpl>()) {
  // Leaves 64 descriptors over for whatever else the process has open.
  AllowDescriptors(ports.size() + 64);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  const std::string where = "cannot listen on " + at.address + ":";
  if (::inet_pton(AF_INET, at.address.c_str(), &local.sin_addr) != 1) throw ESocketError(where + "*", EINVAL);
  if (at.group) {
    ip_mreq group{};
    group.imr_multiaddr = local.sin_addr;
    if (::inet_pton(AF_INET, at.interface.c_str(), &group.imr_interface) != 1)
      throw ESocketError("cannot use the interface " + at.interface, EINVAL);
    impl_->group = group;
  }
  for (const int port : ports) {
    const std::string here = where + std::to_string(port);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw ESocketError(here, errno);
    // Stored before any further step can throw, so that the destructor closes it.
    impl_->sockets.push_back({fd, POLLIN, 0});
    if (at.group) {
      // Bound to the group itself, the socket takes only what was sent to it; shared, so
      // a player can listen to the group at the same time.
      const int on = 1;
      if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) throw ESocketError(here, errno);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) throw ESocketError(here, errno);
    if (at.group && ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &*impl_->group, sizeof *impl_->group) != 0)
      throw ESocketError("cannot join " + at.address + " on " + at.interface, errno);
  }
}

TUdpPorts::~TUdpPorts() = default;

void TUdpPorts::Receive(int timeoutMs, const TDatagramSink& sink) {
  auto& sockets = impl_->sockets;
  // A signal during the wait ends the call early with nothing delivered, so callers must expect to
  // return before the timeout.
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
        // An empty queue ends this port's turn. An interruption or a refused connection does too,
        // and whatever is still queued is picked up by the next call.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED) break;
        throw ESocketError("cannot receive", errno);
      }
      // The sink has to finish with the bytes, or copy them, before it returns. A datagram of size
      // zero is passed on like any other.
      sink(i, TBytes(impl_->buffer).first(static_cast<std::size_t>(size)),
           TSender{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
    }
  }
}

}  // namespace quorvel::inspect
