// BSD sockets backend of UdpSocket.h.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <optional>

#include "SocketAddress.h"
#include "UdpSocket.h"

namespace quorvel::inspect {

ESocketError::ESocketError(const std::string& what, int code)
    : ESourceError(what + ": " + strerror(code)), code_(code) {}

namespace {

constexpr int kBurst = 64;  // datagrams taken from one port before the next is served
constexpr unsigned kBatch = 32;  // datagrams taken with one recvmmsg
constexpr int kWantedBuffer = 8 << 20;  // what the socket asks to hold between reads

// A thousand ports pass the usual soft limit of 1,024 descriptors; the hard one is the
// system's word.
void AllowDescriptors(std::size_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, needed);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Joins the IPv4 group: from every sender, from only those the filter includes (a
// source-specific join, IGMPv3's INCLUDE), or from all but those it excludes.
void Join(int fd, const ip_mreq& group, const TListenAddress& at) {
  const std::string joining = "cannot join " + at.address + " on " + at.interface;
  const TSourceFilter& filter = at.sources;
  if (filter.Empty() || filter.exclude) {
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) throw ESocketError(joining, errno);
  }
  for (const TIpAddress& source : filter.sources) {
    ip_mreq_source member{};
    member.imr_multiaddr = group.imr_multiaddr;
    member.imr_interface = group.imr_interface;
    member.imr_sourceaddr.s_addr = htonl(source.V4());
    const int option = filter.exclude ? IP_BLOCK_SOURCE : IP_ADD_SOURCE_MEMBERSHIP;
    if (::setsockopt(fd, IPPROTO_IP, option, &member, sizeof member) != 0)
      throw ESocketError(joining + (filter.exclude ? " blocking " : " from ") + AddressText(source), errno);
  }
}

// The index of the interface an IPv6 group is joined on: by its name ("eth0"), its
// number, or one of its addresses; 0 (the routed one) for none.
unsigned InterfaceIndex(const std::string& text) {
  switch (InterfaceGivenBy(text)) {
    case TInterfaceBy::Choice: return 0;
    case TInterfaceBy::Number: return static_cast<unsigned>(std::stoul(text));
    case TInterfaceBy::Name:
      if (const unsigned named = ::if_nametoindex(text.c_str())) return named;
      throw ESocketError("cannot use the interface " + text, ENODEV);
    case TInterfaceBy::Address: break;
  }
  const auto wanted = ParseAddress(text);
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw ESocketError("cannot use the interface " + text, ENODEV);
  unsigned found = 0;
  for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, i->ifa_addr, i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    if (SenderOf(storage).address == *wanted) found = ::if_nametoindex(i->ifa_name);
  }
  ::freeifaddrs(list);
  if (!found) throw ESocketError("cannot use the interface " + text, ENODEV);
  return found;
}

// Joins the IPv6 group on the interface (MLDv2), as Join does an IPv4 one: RFC 3678's
// calls, which take an interface's index.
void Join6(int fd, const sockaddr_in6& group, unsigned interface, const TListenAddress& at) {
  const std::string joining = "cannot join " + at.address + " on " + (at.interface == "0.0.0.0" ? "::" : at.interface);
  const TSourceFilter& filter = at.sources;
  if (filter.Empty() || filter.exclude) {
    group_req request{};
    request.gr_interface = interface;
    std::memcpy(&request.gr_group, &group, sizeof group);
    if (::setsockopt(fd, IPPROTO_IPV6, MCAST_JOIN_GROUP, &request, sizeof request) != 0) throw ESocketError(joining, errno);
  }
  for (const TIpAddress& source : filter.sources) {
    group_source_req member{};
    member.gsr_interface = interface;
    std::memcpy(&member.gsr_group, &group, sizeof group);
    const TSocketAddress sender = SocketAddress({source, 0});
    std::memcpy(&member.gsr_source, &sender.storage, static_cast<std::size_t>(sender.length));
    const int option = filter.exclude ? MCAST_BLOCK_SOURCE : MCAST_JOIN_SOURCE_GROUP;
    if (::setsockopt(fd, IPPROTO_IPV6, option, &member, sizeof member) != 0)
      throw ESocketError(joining + (filter.exclude ? " blocking " : " from ") + AddressText(source), errno);
  }
}

}  // namespace

struct TUdpPorts::TImpl {
  std::vector<std::size_t> portOf;  // of each socket, its index in the list bound from
  std::optional<std::size_t> SocketOf(std::size_t port) const {
    const auto found = std::find(portOf.begin(), portOf.end(), port);
    return found == portOf.end() ? std::nullopt : std::optional(static_cast<std::size_t>(found - portOf.begin()));
  }
  std::vector<pollfd> sockets;
  std::vector<std::optional<ip_mreq>> groups;  // of each IPv4 socket; an IPv6 one leaves its group when closed
  // One batch of datagrams, whole: 2 MiB once, for any number of ports.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(std::size_t{kBatch} * 65536);
  std::array<iovec, kBatch> parts{};
  std::array<sockaddr_storage, kBatch> senders{};
  std::array<mmsghdr, kBatch> messages{};
  // Each datagram's receive time, from SO_TIMESTAMPNS.
  static constexpr std::size_t kControl = CMSG_SPACE(sizeof(timespec));
  alignas(cmsghdr) std::array<std::array<std::uint8_t, kControl>, kBatch> controls{};
  bool systemTimes = true;
  std::size_t receiveBuffer = 0;
  ~TImpl() {
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (const auto& group = groups[i]) ::setsockopt(sockets[i].fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &*group, sizeof *group);
      ::close(sockets[i].fd);
    }
  }
};

TUdpPorts::TUdpPorts(std::span<const TListenPort> ports) : impl_(std::make_unique<TImpl>()) {
  AllowDescriptors(ports.size() + 64);
  for (std::size_t index = 0; index < ports.size(); ++index) try {
    const auto& [at, port, ifFree] = ports[index];
    const auto address = ParseAddress(at.address);
    const std::string here = "cannot listen on " + WithPort(at.address, port);
    if (!address) throw ESocketError(here, EINVAL);
    TSocketAddress local = SocketAddress({*address, static_cast<std::uint16_t>(port)});
    std::optional<ip_mreq> group;
    unsigned interface = 0;
    if (at.group && !address->IsV6()) {
      group.emplace();
      group->imr_multiaddr.s_addr = htonl(address->V4());
      if (::inet_pton(AF_INET, at.interface.c_str(), &group->imr_interface) != 1)
        throw ESocketError("cannot use the interface " + at.interface, EINVAL);
    } else if (at.group) {
      interface = InterfaceIndex(at.interface);
      // A link-local group (ff02::/16) is one of an interface: bound with it.
      if ((address->Bytes()[1] & 0xF) == 2) reinterpret_cast<sockaddr_in6&>(local.storage).sin6_scope_id = interface;
    }
    const int fd = ::socket(local.Family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw ESocketError(here, errno);
    impl_->sockets.push_back({fd, POLLIN, 0});
    impl_->groups.push_back(group);
    impl_->portOf.push_back(index);
    const int on = 1;
    // "::" is IPv6's addresses only: IPv4's senders come to 0.0.0.0, as they always have.
    if (address->IsV6() && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) throw ESocketError(here, errno);
    if (at.group) {
      // Bound to the group itself, the socket takes only what was sent to it; shared, so
      // a player can listen to the group at the same time.
      if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) throw ESocketError(here, errno);
    }
    // As large as the system lets a program ask: at high rates the default drops what
    // arrives between two reads. What it grants is what the report says.
    int size = kWantedBuffer;
    socklen_t length = sizeof size;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0) impl_->receiveBuffer = static_cast<std::size_t>(size);
    // The kernel's receive time: the figures of arrival then ignore any pause of ours.
    if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) impl_->systemTimes = false;
    if (::bind(fd, local.Get(), static_cast<socklen_t>(local.length)) != 0) throw ESocketError(here, errno);
    if (group) Join(fd, *group, at);
    else if (at.group) Join6(fd, reinterpret_cast<const sockaddr_in6&>(local.storage), interface, at);
  } catch (const ESocketError&) {
    if (!ports[index].ifFree) throw;
    // Left unheard: the socket made for it, if one was, goes.
    if (!impl_->portOf.empty() && impl_->portOf.back() == index) {
      ::close(impl_->sockets.back().fd);
      impl_->sockets.pop_back();
      impl_->groups.pop_back();
      impl_->portOf.pop_back();
    }
  }
}

TUdpPorts::~TUdpPorts() = default;

// Linux reports twice what it grants, its own bookkeeping included.
std::size_t TUdpPorts::ReceiveBuffer() const { return impl_->receiveBuffer / 2; }
bool TUdpPorts::ReceiveBufferCapped() const { return impl_->receiveBuffer / 2 < kWantedBuffer; }
bool TUdpPorts::Heard(std::size_t port) const { return impl_->SocketOf(port).has_value(); }
bool TUdpPorts::SystemTimes() const { return impl_->systemTimes; }
// The socket's own count of what it dropped, the one SO_RXQ_OVFL hands out, read at
// any time: SO_RXQ_OVFL tells it only with the next datagram queued after a drop.
std::optional<std::uint64_t> TUdpPorts::DroppedHere(std::size_t port) const {
  const std::optional<std::size_t> socket = impl_->SocketOf(port);
  if (!socket) return std::nullopt;
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof memory;
  if (::getsockopt(impl_->sockets[*socket].fd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
      length <= SK_MEMINFO_DROPS * sizeof memory[0])
    return std::nullopt;
  return memory[SK_MEMINFO_DROPS];
}

void TUdpPorts::Receive(int timeoutMs, const TDatagramSink& sink) {
  auto& sockets = impl_->sockets;
  const int ready = ::poll(sockets.data(), sockets.size(), timeoutMs);
  if (ready < 0 && errno == EINTR) return;
  if (ready < 0) throw ESocketError("cannot wait for packets", errno);
  for (std::size_t i = 0; i < sockets.size() && ready > 0; ++i) {
    if (!(sockets[i].revents & POLLIN)) continue;
    for (int taken = 0; taken < kBurst;) {
      for (unsigned k = 0; k < kBatch; ++k) {
        impl_->parts[k] = {impl_->buffer.data() + std::size_t{k} * 65536, 65536};
        impl_->messages[k] = {};
        impl_->messages[k].msg_hdr.msg_iov = &impl_->parts[k];
        impl_->messages[k].msg_hdr.msg_iovlen = 1;
        impl_->messages[k].msg_hdr.msg_name = &impl_->senders[k];
        impl_->messages[k].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        impl_->messages[k].msg_hdr.msg_control = impl_->controls[k].data();
        impl_->messages[k].msg_hdr.msg_controllen = impl_->controls[k].size();
      }
      const int n = ::recvmmsg(sockets[i].fd, impl_->messages.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED) break;
        throw ESocketError("cannot receive", errno);
      }
      for (int k = 0; k < n; ++k) {
        std::optional<double> received;
        msghdr& header = impl_->messages[k].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
          if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
          timespec time{};
          memcpy(&time, CMSG_DATA(c), sizeof time);
          received = static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
        }
        sink(impl_->portOf[i], TBytes(impl_->buffer).subspan(std::size_t(k) * 65536, impl_->messages[k].msg_len),
             SenderOf(impl_->senders[k]), received);
      }
      taken += n;
      if (n < static_cast<int>(kBatch)) break;  // drained
    }
  }
}

}  // namespace quorvel::inspect

namespace quorvel::inspect {

struct TUdpSender::TImpl {
  int fd = -1, fd6 = -1;  // each family's, the IPv6 one made when first needed
  ~TImpl() {
    if (fd >= 0) ::close(fd);
    if (fd6 >= 0) ::close(fd6);
  }
};

TUdpSender::TUdpSender() : impl_(std::make_unique<TImpl>()) {
  impl_->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (impl_->fd < 0) throw ESocketError("cannot make a UDP socket", errno);
  const unsigned char loop = 1, ttl = 16;
  ::setsockopt(impl_->fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  ::setsockopt(impl_->fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
}

TUdpSender::~TUdpSender() = default;

void TUdpSender::Send(TSender to, TBytes datagram) {
  const TSocketAddress address = SocketAddress(to);
  if (to.address.IsV6() && impl_->fd6 < 0) {
    impl_->fd6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (impl_->fd6 < 0) throw ESocketError("cannot make a UDP socket", errno);
    const int loop = 1, hops = 16;
    ::setsockopt(impl_->fd6, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop);
    ::setsockopt(impl_->fd6, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
  }
  const int fd = to.address.IsV6() ? impl_->fd6 : impl_->fd;
  // A receiver not yet there refuses what came before (ECONNREFUSED from an earlier
  // datagram's ICMP): the next one is sent all the same.
  for (int tries = 0; tries < 2; ++tries) {
    if (::sendto(fd, datagram.data(), datagram.size(), 0, address.Get(), static_cast<socklen_t>(address.length)) >= 0)
      return;
    if (errno != ECONNREFUSED && errno != EINTR) break;
  }
  if (errno == ECONNREFUSED || errno == EINTR) return;
  throw ESocketError("cannot send to " + SenderText(to), errno);
}

}  // namespace quorvel::inspect
