// Winsock backend of UdpSocket.h.

#include <winsock2.h>
#include <iphlpapi.h>
#include <mswsock.h>
#include <ws2tcpip.h>
// COM's word for struct, from the helper API's headers: here an interface is a network's.
#undef interface

#include <algorithm>
#include <optional>

#include "SocketAddress.h"
#include "UdpSocket.h"
#include "loader/Library.h"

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
  std::vector<std::optional<ip_mreq>> groups;  // of each IPv4 socket
  std::vector<std::optional<in6_addr>> groups6;  // of each IPv6 socket, which leaves its group when closed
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
  int Receive(std::size_t i, sockaddr_storage& from) {
    const SOCKET s = sockets[i].fd;
    const auto& group = groups[i];
    const auto& group6 = groups6[i];
    int length = sizeof from;
    if (!group && !group6)
      return recvfrom(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                      reinterpret_cast<sockaddr*>(&from), &length);
    char control[WSA_CMSG_SPACE(sizeof(IN6_PKTINFO))];
    WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
    WSAMSG message{reinterpret_cast<sockaddr*>(&from), length, &data, 1, {sizeof control, control}, 0};
    DWORD size = 0;
    if (recvMsg(s, &message, &size, nullptr, nullptr) == SOCKET_ERROR) return SOCKET_ERROR;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c)) {
      if (group && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
          reinterpret_cast<const IN_PKTINFO*>(WSA_CMSG_DATA(c))->ipi_addr.s_addr != group->imr_multiaddr.s_addr)
        return -2;
      if (group6 && c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
          std::memcmp(&reinterpret_cast<const IN6_PKTINFO*>(WSA_CMSG_DATA(c))->ipi6_addr, &*group6, sizeof *group6) != 0)
        return -2;
    }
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
  for (const TIpAddress& source : filter.sources) {
    in_addr sender{};
    sender.s_addr = htonl(source.V4());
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

// The index of the interface an IPv6 group is joined on: by its number, its name
// (Windows's friendly name, "Ethernet", or its adapter's), or one of its addresses; 0
// (the routed one) for none.
unsigned InterfaceIndex(const std::string& text) {
  const TInterfaceBy by = InterfaceGivenBy(text);
  if (by == TInterfaceBy::Choice) return 0;
  if (by == TInterfaceBy::Number) return static_cast<unsigned>(std::stoul(text));
  const auto wanted = ParseAddress(text);
  // The helper API, loaded only here: the one thing of it used, by a group's listen alone.
  using TGetAdaptersAddresses = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
  static const auto getAdaptersAddresses = [] {
    std::string why;
    static const loader::TLibrary library = loader::TLibrary::Open("iphlpapi.dll", why, loader::TFrom::System);
    return library ? reinterpret_cast<TGetAdaptersAddresses>(library.Find("GetAdaptersAddresses")) : nullptr;
  }();
  if (!getAdaptersAddresses) throw ESocketError("cannot use the interface " + text, ERROR_MOD_NOT_FOUND);
  ULONG size = 16 << 10;
  std::vector<std::uint8_t> table;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
    table.resize(size);
    result = getAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(table.data()), &size);
  }
  if (result != NO_ERROR) throw ESocketError("cannot use the interface " + text, static_cast<int>(result));
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(table.data()); a; a = a->Next) {
    char friendly[256] = {};
    WideCharToMultiByte(CP_UTF8, 0, a->FriendlyName, -1, friendly, sizeof friendly - 1, nullptr, nullptr);
    if (text == friendly || text == a->AdapterName) return a->Ipv6IfIndex;
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u && wanted; u = u->Next) {
      sockaddr_storage storage{};
      std::memcpy(&storage, u->Address.lpSockaddr, std::min<std::size_t>(u->Address.iSockaddrLength, sizeof storage));
      if (SenderOf(storage).address == *wanted) return a->Ipv6IfIndex;
    }
  }
  throw ESocketError("cannot use the interface " + text, WSAEADDRNOTAVAIL);
}

// Joins the IPv6 group on the interface (MLDv2), as Join does an IPv4 one; a filter by
// RFC 3678's calls, which Windows has had since Vista.
void Join6(SOCKET s, const in6_addr& group, unsigned interface, const TListenAddress& at) {
  const std::string joining = "cannot join " + at.address + " on " + (at.interface == "0.0.0.0" ? "::" : at.interface);
  const TSourceFilter& filter = at.sources;
  sockaddr_in6 groupAddress{};
  groupAddress.sin6_family = AF_INET6;
  groupAddress.sin6_addr = group;
  if (filter.Empty()) {
    ipv6_mreq member{};
    member.ipv6mr_multiaddr = group;
    member.ipv6mr_interface = interface;
    if (setsockopt(s, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&member), sizeof member) != 0)
      throw ESocketError(joining, WSAGetLastError());
    return;
  }
  if (filter.exclude) {
    group_req request{};
    request.gr_interface = interface;
    std::memcpy(&request.gr_group, &groupAddress, sizeof groupAddress);
    if (setsockopt(s, IPPROTO_IPV6, MCAST_JOIN_GROUP, reinterpret_cast<const char*>(&request), sizeof request) != 0)
      throw ESocketError(joining, WSAGetLastError());
  }
  for (const TIpAddress& source : filter.sources) {
    group_source_req member{};
    member.gsr_interface = interface;
    std::memcpy(&member.gsr_group, &groupAddress, sizeof groupAddress);
    const TSocketAddress sender = SocketAddress({source, 0});
    std::memcpy(&member.gsr_source, &sender.storage, static_cast<std::size_t>(sender.length));
    const int option = filter.exclude ? MCAST_BLOCK_SOURCE : MCAST_JOIN_SOURCE_GROUP;
    if (setsockopt(s, IPPROTO_IPV6, option, reinterpret_cast<const char*>(&member), sizeof member) != 0)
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
    const std::string here = "cannot listen on " + WithPort(at.address, port);
    const auto address = ParseAddress(at.address);
    if (!address) throw ESocketError(here, WSAEINVAL);
    // Windows binds no socket to a group: it listens on every address and keeps what
    // was sent to the group.
    TSocketAddress local = SocketAddress({at.group ? TIpAddress() : *address, static_cast<std::uint16_t>(port)});
    const bool v6 = address->IsV6();
    if (v6 && at.group) local = SocketAddress({TIpAddress::V6({}), static_cast<std::uint16_t>(port)});
    std::optional<ip_mreq> group;
    std::optional<in6_addr> group6;
    unsigned interface = 0;
    if (at.group && !v6) {
      group.emplace();
      group->imr_multiaddr.s_addr = htonl(address->V4());
      if (!Address(at.interface, group->imr_interface))
        throw ESocketError("cannot use the interface " + at.interface, WSAEINVAL);
    } else if (at.group) {
      group6.emplace();
      std::memcpy(&*group6, address->Bytes().data(), 16);
      interface = InterfaceIndex(at.interface);
    }
    const SOCKET s = ::socket(local.Family(), SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) throw ESocketError(here, WSAGetLastError());
    impl_->sockets.push_back({s, POLLRDNORM, 0});
    impl_->groups.push_back(group);
    impl_->groups6.push_back(group6);
    impl_->portOf.push_back(index);
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) throw ESocketError(here, WSAGetLastError());
    const BOOL on = TRUE;
    // "::" is IPv6's addresses only: IPv4's senders come to 0.0.0.0, as they always have.
    if (v6 && setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on) != 0)
      throw ESocketError(here, WSAGetLastError());
    if (at.group && (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
                     setsockopt(s, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_PKTINFO : IP_PKTINFO,
                                reinterpret_cast<const char*>(&on), sizeof on) != 0))
      throw ESocketError(here, WSAGetLastError());
    // As large as the system lets a program ask: at high rates the default drops what
    // arrives between two reads.
    int size = kWantedBuffer, length = sizeof size;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &length) == 0)
      impl_->receiveBuffer = static_cast<std::size_t>(size);
    if (::bind(s, local.Get(), local.length) != 0) throw ESocketError(here, WSAGetLastError());
    if (!at.group) continue;
    if (group) Join(s, *group, at);
    else Join6(s, *group6, interface, at);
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
      impl_->groups6.pop_back();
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
      sockaddr_storage from{};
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
  SOCKET fd = INVALID_SOCKET, fd6 = INVALID_SOCKET;  // each family's, the IPv6 one made when first needed
  ~TImpl() {
    if (fd != INVALID_SOCKET) closesocket(fd);
    if (fd6 != INVALID_SOCKET) closesocket(fd6);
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
  const TSocketAddress address = SocketAddress(to);
  if (to.address.IsV6() && impl_->fd6 == INVALID_SOCKET) {
    impl_->fd6 = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (impl_->fd6 == INVALID_SOCKET) throw ESocketError("cannot make a UDP socket", WSAGetLastError());
  }
  if (sendto(to.address.IsV6() ? impl_->fd6 : impl_->fd, reinterpret_cast<const char*>(datagram.data()),
             static_cast<int>(datagram.size()), 0, address.Get(), address.length) == SOCKET_ERROR &&
      WSAGetLastError() != WSAECONNRESET)
    throw ESocketError("cannot send to " + SenderText(to), WSAGetLastError());
}

}  // namespace quorvel::inspect
