#pragma once

// The UDP datagrams that captured frames carry: the link layer as the capture's link
// type has it, VLAN tags, IPv4 or IPv6 (its extension headers passed over, and either's
// fragments put back together), UDP. A frame is as
// untrusted as a datagram, and so is the whole capture: nothing here grows with what
// arrives beyond fixed tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "net/Address.h"
#include "packet/ByteReader.h"

namespace quorvel::capture {

using inspect::TBytes;

// Link types as libpcap names them (DLT_*), those read here.
enum class TLink : int {
  Null = 0,  // BSD loopback: the protocol family in the writer's byte order
  Ethernet = 1,
  Raw = 12,  // raw IP; LINKTYPE_RAW (101) in a file comes as this
  Loop = 108,  // OpenBSD loopback: the family in network order
  LinuxSll = 113,  // Linux cooked capture: what "-i any" gave before libpcap 1.10
  Ipv4 = 228,
  Ipv6 = 229,
  LinuxSll2 = 276,  // Linux cooked capture v2: "-i any" now
};
// The link type's number as libpcap gives it, when it is one of those read here.
std::optional<TLink> LinkOf(int linkType);

// One UDP datagram: its addresses, and its payload.
struct TUdpDatagram {
  inspect::TIpAddress source, destination;
  std::uint16_t sourcePort = 0, destinationPort = 0;
  TBytes payload;
};

// What the frames held besides UDP datagrams, for the report.
struct TFrameCounts {
  std::int64_t frames = 0;
  std::int64_t datagrams = 0;  // UDP, whole
  std::int64_t notIp = 0;  // ARP, LLDP, and other link protocols
  std::int64_t notUdp = 0;  // TCP, ICMP, IGMP...
  std::int64_t cut = 0;  // shorter than they say: the capture's snap length cut them
  // Whole as captured, yet shorter than their IP or UDP length says: a sender's fault.
  std::int64_t overlong = 0;
  std::int64_t malformed = 0;  // a header that does not hold together
  std::int64_t fragments = 0, reassembled = 0;
  // Fragments of datagrams that never completed: the rest never came in time, or did
  // not fit the table.
  std::int64_t fragmentsDropped = 0;
  // Fragments of datagrams dropped because some overlapped with other bytes (or two
  // said they were the last): no receiver can tell which bytes are the datagram's.
  std::int64_t fragmentsConflicting = 0;
};

class TFrames {
 public:
  explicit TFrames(TLink link) : link_(link) {}

  // The whole UDP datagram this frame carries, or completes, at the capture's time
  // in seconds; nullopt for anything else, counted. The payload is valid until the next
  // call.
  // whole: the capture kept all of the frame's bytes (no snap length cut it).
  std::optional<TUdpDatagram> Add(TBytes frame, double time, bool whole = true);
  // Fragments of datagrams still under way: at the end of a capture, they never
  // completed.
  std::int64_t PendingFragments() const;

  const TFrameCounts& Counts() const { return counts_; }

  // The reassembly table: datagrams under way at once, and how long a fragment waits
  // for the rest, as Linux does by default (net.ipv4.ipfrag_time).
  static constexpr std::size_t kReassemblies = 32;
  static constexpr double kFragmentWait = 30;
  // How many IPv6 extension headers a packet may carry before its UDP.
  static constexpr int kMaxExtensions = 8;
  // How many VLAN tags a frame may carry (802.1ad: an outer and an inner).
  static constexpr int kMaxTags = 4;

 private:
  struct TReassembly {
    bool used = false;
    inspect::TIpAddress source, destination;
    std::uint32_t id = 0;
    double started = 0;
    std::vector<std::uint8_t> bytes;  // the IP payload so far, kept once made
    std::vector<bool> have;  // per 8-byte block
    std::size_t total = 0;  // known once the last fragment came
    std::int64_t fragments = 0;
  };

  std::optional<TUdpDatagram> Ip(TBytes packet, double time, bool whole);
  std::optional<TUdpDatagram> Fragment(const inspect::TIpAddress& source, const inspect::TIpAddress& destination, std::uint32_t id,
                                       std::size_t offset, bool more, TBytes payload, double time);
  std::optional<TUdpDatagram> Udp(const inspect::TIpAddress& source, const inspect::TIpAddress& destination, TBytes segment,
                                  bool whole);
  std::optional<TUdpDatagram> Ip6(TBytes packet, double time, bool whole);
  void Drop(TReassembly& r, bool conflicting = false);

  TLink link_;
  TFrameCounts counts_;
  std::array<TReassembly, kReassemblies> reassemblies_;
  std::vector<std::uint8_t> whole_;  // the last reassembled datagram's bytes
};

}  // namespace quorvel::capture
