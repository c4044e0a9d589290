// Winsock backend of UdpSocket.h.

#include <winsock2.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <optional>

#include "SocketAddress.h"
#include "UdpSocket.h"

namespace quorvel::inspect {

ESocketError::ESocketError(const std::string& what, int code)
    : ESourceError(what + " (socket error " + std::to_string(code) + ")"), code_(code) {}

namespace {

constexpr int kBurst = 64;  // datagrams taken from one port before the next is served
constexpr int kWantedBuffer = 8 << 20;  // what the socket asks to hold between reads

}  // namespace

struct TUdpPorts::TImpl {
  std::vector<std::size_t> portOf;  // of each socket, its index in the list bound from
  std::optional<std::size_t> SocketOf(std::size_t port) const {
    const auto found = std::find(portOf.begin(), portOf.end(), port);
    return found == portOf.end() ? std::nullopt : std::optional(static_cast<std::size_t>(found - portOf.begin()));
  }
  bool started = false;
  std::vector<WSAPOLLFD> sockets;
  std::vector<std::optional<ip_mreq>> groups;  // of each socket
  LPFN_WSARECVMSG recvMsg = nullptr;  // a group's datagrams come with their destination
  std::size_t receiveBuffer = 0;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);
  ~TImpl() {
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (const auto& group = groups[i])
        setsockopt(sockets[i].fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, reinterpret_cast<const char*>(&*group), sizeof *group);
      closesocket(sockets[i].fd);
    }
    if (started) WSACleanup();
  }
  // One datagram; its size, or SOCKET_ERROR. A group's datagram sent to another group
  // on the same port is dropped: -2.
  int Receive(std::size_t i, sockaddr_in& from) {
    const SOCKET s = sockets[i].fd;
    const auto& group = groups[i];
    int length = sizeof from;
    if (!group)
      return recvfrom(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                      reinterpret_cast<sockaddr*>(&from), &length);
    char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
    WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
    WSAMSG message{reinterpret_cast<sockaddr*>(&from), length, &data, 1, {sizeof control, control}, 0};
    DWORD size = 0;
    if (recvMsg(s, &message, &size, nullptr, nullptr) == SOCKET_ERROR) return SOCKET_ERROR;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
          reinterpret_cast<const IN_PKTINFO*>(WSA_CMSG_DATA(c))->ipi_addr.s_addr != group->imr_multiaddr.s_addr)
        return -2;
    return static_cast<int>(size);
  }
};

namespace {

// inet_addr, not inet_pton: the latter is missing before Vista's Winsock 2.2 update.
bool Address(const std::string& text, in_addr& address) {
  address.s_addr = inet_addr(text.c_str());
  return address.s_addr != INADDR_NONE || text == "255.255.255.255";
}

bool UnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
  }();
  return wine;
}

// Joins the group: from every sender, from only those the filter includes (a
// source-specific join, which Windows has had since XP), or from all but those it
// excludes.
void Join(SOCKET s, const ip_mreq& group, const TListenAddress& at) {
  const std::string joining = "cannot join " + at.address + " on " + at.interface;
  const TSourceFilter& filter = at.sources;
  if ((filter.Empty() || filter.exclude) &&
      setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&group), sizeof group) != 0)
    throw ESocketError(joining, WSAGetLastError());
  for (const std::uint32_t source : filter.sources) {
    in_addr sender{};
    sender.s_addr = htonl(source);
    const int option = filter.exclude ? IP_BLOCK_SOURCE : IP_ADD_SOURCE_MEMBERSHIP;
    // Wine (8.0) hands the structure to Linux as it is, and Linux's has the interface
    // before the source. The order is decided by where the program runs, never by what
    // the system refuses: with a sender that is one of the machine's own addresses,
    // Linux takes Windows's order without a word, joined from 0.0.0.0 on the sender.
    const bool linuxOrder = UnderWine();
    ip_mreq_source member{};
    member.imr_multiaddr = group.imr_multiaddr;
    member.imr_interface = linuxOrder ? sender : group.imr_interface;
    member.imr_sourceaddr = linuxOrder ? group.imr_interface : sender;
    if (setsockopt(s, IPPROTO_IP, option, reinterpret_cast<const char*>(&member), sizeof member) != 0)
      throw ESocketError(joining + (filter.exclude ? " blocking " : " from ") + AddressText(source), WSAGetLastError());
  }
}

}  // namespace

TUdpPorts::TUdpPorts(std::span<const TListenPort> ports) : impl_(std::make_unique<TImpl>()) {
  WSADATA data;
  if (const int error = WSAStartup(MAKEWORD(2, 2), &data)) throw ESocketError("cannot use sockets", error);
  impl_->started = true;
  for (std::size_t index = 0; index < ports.size(); ++index) try {
    const auto& [at, port, ifFree] = ports[index];
    const std::string here = "cannot listen on " + at.address + ":" + std::to_string(port);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (!Address(at.address, local.sin_addr)) throw ESocketError(here, WSAEINVAL);
    local.sin_port = htons(static_cast<u_short>(port));
    std::optional<ip_mreq> group;
    if (at.group) {
      group.emplace();
      group->imr_multiaddr = local.sin_addr;
      if (!Address(at.interface, group->imr_interface))
        throw ESocketError("cannot use the interface " + at.interface, WSAEINVAL);
      // Windows binds no socket to a group: it listens on every address and keeps what
      // was sent to the group.
      local.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) throw ESocketError(here, WSAGetLastError());
    impl_->sockets.push_back({s, POLLRDNORM, 0});
    impl_->groups.push_back(group);
    impl_->portOf.push_back(index);
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) throw ESocketError(here, WSAGetLastError());
    const BOOL on = TRUE;
    if (at.group && (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
                     setsockopt(s, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on) != 0))
      throw ESocketError(here, WSAGetLastError());
    // As large as the system lets a program ask: at high rates the default drops what
    // arrives between two reads.
    int size = kWantedBuffer, length = sizeof size;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &length) == 0)
      impl_->receiveBuffer = static_cast<std::size_t>(size);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
      throw ESocketError(here, WSAGetLastError());
    if (!at.group) continue;
    Join(s, *group, at);
    if (!impl_->recvMsg) {
      GUID id = WSAID_WSARECVMSG;
      DWORD size = 0;
      if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &impl_->recvMsg, sizeof impl_->recvMsg, &size,
                   nullptr, nullptr) != 0)
        throw ESocketError(here, WSAGetLastError());
    }
  } catch (const ESocketError&) {
    if (!ports[index].ifFree) throw;
    // Left unheard: the socket made for it, if one was, goes.
    if (!impl_->portOf.empty() && impl_->portOf.back() == index) {
      closesocket(impl_->sockets.back().fd);
      impl_->sockets.pop_back();
      impl_->groups.pop_back();
      impl_->portOf.pop_back();
    }
  }
}

TUdpPorts::~TUdpPorts() = default;

std::size_t TUdpPorts::ReceiveBuffer() const { return impl_->receiveBuffer; }
bool TUdpPorts::ReceiveBufferCapped() const { return impl_->receiveBuffer < kWantedBuffer; }
// Winsock keeps no count of the datagrams a full socket dropped.
std::optional<std::uint64_t> TUdpPorts::DroppedHere(std::size_t) const { return std::nullopt; }
// Winsock gives no receive time of a datagram: arrivals are taken when it is read.
bool TUdpPorts::Heard(std::size_t port) const { return impl_->SocketOf(port).has_value(); }
bool TUdpPorts::SystemTimes() const { return false; }

void TUdpPorts::Receive(int timeoutMs, const TDatagramSink& sink) {
  auto& sockets = impl_->sockets;
  const int ready = WSAPoll(sockets.data(), static_cast<ULONG>(sockets.size()), timeoutMs);
  if (ready == SOCKET_ERROR) throw ESocketError("cannot wait for packets", WSAGetLastError());
  for (std::size_t i = 0; i < sockets.size() && ready > 0; ++i) {
    if (!(sockets[i].revents & (POLLRDNORM | POLLERR))) continue;
    for (int n = 0; n < kBurst; ++n) {
      sockaddr_in from{};
      int size = impl_->Receive(i, from);
      if (size == -2) continue;  // another group's
      if (size == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) break;
        if (error == WSAECONNRESET) continue;  // an ICMP answer to an earlier send: not ours
        if (error != WSAEMSGSIZE) throw ESocketError("cannot receive", error);
        size = static_cast<int>(impl_->buffer.size());  // cut to the buffer
      }
      sink(impl_->portOf[i], TBytes(impl_->buffer).first(static_cast<std::size_t>(size)),
           SenderOf(from), std::nullopt);
    }
  }
}

}  // namespace quorvel::inspect

namespace quorvel::inspect {

struct TUdpSender::TImpl {
  bool started = false;
  SOCKET fd = INVALID_SOCKET;
  ~TImpl() {
    if (fd != INVALID_SOCKET) closesocket(fd);
    if (started) WSACleanup();
  }
};

TUdpSender::TUdpSender() : impl_(std::make_unique<TImpl>()) {
  WSADATA data;
  if (const int code = WSAStartup(MAKEWORD(2, 2), &data); code != 0) throw ESocketError("cannot start Winsock", code);
  impl_->started = true;
  impl_->fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (impl_->fd == INVALID_SOCKET) throw ESocketError("cannot make a UDP socket", WSAGetLastError());
}

TUdpSender::~TUdpSender() = default;

void TUdpSender::Send(TSender to, TBytes datagram) {
  const sockaddr_in address = SocketAddress(to);
  if (sendto(impl_->fd, reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0,
             reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR &&
      WSAGetLastError() != WSAECONNRESET)
    throw ESocketError("cannot send to " + SenderText(to), WSAGetLastError());
}

}  // namespace quorvel::inspect
