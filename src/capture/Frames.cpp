#include "Frames.h"

#include <algorithm>

namespace quorvel::capture {
namespace {

using inspect::TByteReader;

constexpr std::uint16_t kIpv4 = 0x0800, kIpv6 = 0x86DD;
constexpr std::uint8_t kUdp = 17;
// IPv6's extension headers read here.
constexpr std::uint8_t kHopByHop = 0, kRouting = 43, kFragment = 44, kAuthentication = 51, kDestination = 60;
// 802.1Q, 802.1ad, and the 0x9100 that came before 802.1ad.
constexpr std::uint16_t kTags[] = {0x8100, 0x88A8, 0x9100};
// BSD's AF_INET, and AF_INET6 as the BSDs number it.
constexpr std::uint32_t kFamilyIpv4 = 2;
constexpr std::uint32_t kFamiliesIpv6[] = {10, 24, 28, 30};
// What a datagram put back together may be: IPv4's packet less its header, IPv6's
// payload less the fragment header.
constexpr std::size_t kMaxIpPayload = 65535 - 20, kMaxIp6Payload = 65535 - 8;

// Reverses the four bytes: 0x02000000, a little-endian 2 read in network order, becomes 2.
std::uint32_t Swapped(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

}  // namespace

std::optional<TLink> LinkOf(int linkType) {
  switch (linkType) {
    case 0: return TLink::Null;
    case 1: return TLink::Ethernet;
    case 12: case 14: case 101: return TLink::Raw;  // DLT_RAW is 14 on OpenBSD; LINKTYPE_RAW in files
    case 108: return TLink::Loop;
    case 113: return TLink::LinuxSll;
    case 228: return TLink::Ipv4;
    case 229: return TLink::Ipv6;
    case 276: return TLink::LinuxSll2;
    default: return std::nullopt;
  }
}

std::optional<TUdpDatagram> TFrames::Add(TBytes frame, double time, bool whole) {
  ++counts_.frames;
  TByteReader r(frame);
  std::uint16_t type = 0;
  switch (link_) {
    case TLink::Ethernet:
      r.Skip(12);
      type = r.U16();
      break;
    case TLink::LinuxSll:
      r.Skip(14);
      type = r.U16();
      break;
    case TLink::LinuxSll2:
      type = r.U16();
      r.Skip(18);
      break;
    case TLink::Null:
    case TLink::Loop: {
      std::uint32_t family = r.U32();
      // DLT_NULL's family is in the byte order of the machine that wrote it.
      if (link_ == TLink::Null && family > 0xFFFF) family = Swapped(family);
      if (family == kFamilyIpv4)
        type = kIpv4;
      else if (std::find(std::begin(kFamiliesIpv6), std::end(kFamiliesIpv6), family) != std::end(kFamiliesIpv6))
        type = kIpv6;
      break;
    }
    case TLink::Raw: {
      const TBytes rest = r.Rest();
      if (!rest.empty()) type = (rest[0] >> 4) == 6 ? kIpv6 : kIpv4;
      break;
    }
    case TLink::Ipv4:
      type = kIpv4;
      break;
    case TLink::Ipv6:
      type = kIpv6;
      break;
  }
  for (int tags = 0; tags < kMaxTags && std::find(std::begin(kTags), std::end(kTags), type) != std::end(kTags); ++tags) {
    r.Skip(2);  // priority, drop eligibility and VLAN
    type = r.U16();
  }
  if (!r.Ok()) {
    ++counts_.malformed;
    return std::nullopt;
  }
  if (type == kIpv4) return Ip(r.Rest(), time, whole);
  if (type == kIpv6) return Ip6(r.Rest(), time, whole);
  ++counts_.notIp;
  return std::nullopt;
}

std::optional<TUdpDatagram> TFrames::Ip(TBytes packet, double time, bool whole) {
  TByteReader r(packet);
  const std::uint8_t first = r.U8();
  r.Skip(1);
  // Declarators in one declaration are evaluated left to right, so these reads follow the header's
  // order. As arguments of one call they would have no such order.
  const std::uint16_t length = r.U16(), id = r.U16(), fragment = r.U16();
  r.Skip(1);
  const std::uint8_t protocol = r.U8();
  r.Skip(2);
  const std::uint32_t source = r.U32(), destination = r.U32();
  // The low nibble counts 4-byte words: 5 gives the 20-byte minimum, 15 gives 60 with options.
  // Requiring length to be at least header keeps the subtraction for the payload from wrapping.
  const std::size_t header = (first & 0x0F) * 4u;
  if (!r.Ok() || first >> 4 != 4 || header < 20 || length < header) {
    ++counts_.malformed;
    return std::nullopt;
  }
  if (length > packet.size()) {
    ++(whole ? counts_.overlong : counts_.cut);
    return std::nullopt;
  }
  // Ethernet pads short frames: the IP length says where the packet ends.
  const TBytes payload = packet.subspan(header, length - header);
  if (protocol != kUdp) {
    ++counts_.notUdp;
    return std::nullopt;
  }
  // 0x2000 is the more-fragments flag; the low 13 bits give the offset in units of 8 bytes, so 185
  // means byte 1480.
  const bool more = fragment & 0x2000;
  const std::size_t offset = (fragment & 0x1FFFu) * 8;
  if (more || offset != 0) {
    ++counts_.fragments;
    return Fragment(source, destination, id, offset, more, payload, time);
  }
  return Udp(source, destination, payload, whole);
}

// Gives up a slot and books its fragments under one of two counters. The buffers stay allocated,
// and the other fields are reset when Fragment takes the slot again.
void TFrames::Drop(TReassembly& r, bool conflicting) {
  (conflicting ? counts_.fragmentsConflicting : counts_.fragmentsDropped) += r.fragments;
  r.used = false;
}

std::int64_t TFrames::PendingFragments() const {
  std::int64_t pending = 0;
  for (const TReassembly& r : reassemblies_)
    if (r.used) pending += r.fragments;
  return pending;
}

std::optional<TUdpDatagram> TFrames::Fragment(const inspect::TIpAddress& source, const inspect::TIpAddress& destination,
                                              std::uint32_t id,
                                              std::size_t offset, bool more, TBytes payload, double time) {
  const std::size_t end = offset + payload.size();
  // All but the last fragment hold whole blocks of 8; none reaches past 64 KiB.
  if ((more && payload.size() % 8 != 0) || end > (source.IsV6() ? kMaxIp6Payload : kMaxIpPayload) || payload.empty()) {
    ++counts_.malformed;
    return std::nullopt;
  }
  TReassembly* slot = nullptr;
  TReassembly* oldest = nullptr;
  TReassembly* unused = nullptr;
  for (TReassembly& r : reassemblies_) {
    if (r.used && time - r.started > kFragmentWait) Drop(r);
    if (!r.used) {
      if (!unused) unused = &r;
      continue;
    }
    if (r.source == source && r.destination == destination && r.id == id) slot = &r;
    if (!oldest || r.started < oldest->started) oldest = &r;
  }
  if (!slot) {
    slot = unused;
    if (!slot) {
      // Full: the one waiting longest gives way, as it is the likeliest never to end.
      Drop(*oldest);
      slot = oldest;
    }
    slot->used = true;
    slot->source = source;
    slot->destination = destination;
    slot->id = id;
    slot->started = time;
    slot->total = 0;
    slot->fragments = 0;
    slot->bytes.reserve(kMaxIp6Payload);
    slot->bytes.clear();
    slot->have.assign((kMaxIp6Payload + 7) / 8, false);
  }
  TReassembly& r = *slot;
  ++r.fragments;
  if (!more) {
    // Two different last fragments: the datagram cannot be told.
    if (r.total != 0 && r.total != end) {
      Drop(r, true);
      return std::nullopt;
    }
    r.total = end;
  }
  if (r.total != 0 && end > r.total) {
    Drop(r, true);
    return std::nullopt;
  }
  if (r.bytes.size() < end) r.bytes.resize(end);
  for (std::size_t block = offset / 8; block * 8 < end; ++block) {
    const std::size_t from = block * 8, to = std::min(end, from + 8);
    const auto in = payload.begin() + static_cast<std::ptrdiff_t>(from - offset);
    if (r.have[block]) {
      // An overlap is a copy of the same bytes (a retransmitted or duplicated
      // fragment), or a datagram that cannot be trusted.
      if (!std::equal(in, in + static_cast<std::ptrdiff_t>(to - from), r.bytes.begin() + static_cast<std::ptrdiff_t>(from))) {
        Drop(r, true);
        return std::nullopt;
      }
      continue;
    }
    std::copy(in, in + static_cast<std::ptrdiff_t>(to - from), r.bytes.begin() + static_cast<std::ptrdiff_t>(from));
    // A last block shorter than 8 counts as had only from the last fragment.
    if (to - from == 8 || to == r.total) r.have[block] = true;
  }
  if (r.total == 0) return std::nullopt;
  const std::size_t blocks = (r.total + 7) / 8;
  for (std::size_t block = 0; block < blocks; ++block)
    if (!r.have[block]) return std::nullopt;
  r.used = false;
  ++counts_.reassembled;
  // The buffers trade places, so that neither is made again.
  whole_.swap(r.bytes);
  return Udp(source, destination, TBytes(whole_.data(), r.total), true);
}

std::optional<TUdpDatagram> TFrames::Udp(const inspect::TIpAddress& source, const inspect::TIpAddress& destination,
                                         TBytes segment, bool whole) {
  TByteReader r(segment);
  const std::uint16_t sourcePort = r.U16(), destinationPort = r.U16(), length = r.U16();
  if (!r.Ok() || length < 8) {
    ++counts_.malformed;
    return std::nullopt;
  }
  if (length > segment.size()) {
    ++(whole ? counts_.overlong : counts_.cut);
    return std::nullopt;
  }
  ++counts_.datagrams;
  return TUdpDatagram{source, destination, sourcePort, destinationPort, segment.subspan(8, length - 8u)};
}

// RFC 8200: the fixed header, then extension headers, each naming the next, until UDP:
// hop-by-hop and destination options and routing (in 8-byte units past the first 8),
// the authentication header (in 4-byte units past the first 8), and the fragment
// header, whose fragments are put back together as IPv4's are.
std::optional<TUdpDatagram> TFrames::Ip6(TBytes packet, double time, bool whole) {
  TByteReader r(packet);
  const std::uint32_t first = r.U32();
  const std::uint16_t length = r.U16();
  std::uint8_t next = r.U8();
  r.Skip(1);
  std::array<std::uint8_t, 16> from{}, to{};
  for (auto& b : from) b = r.U8();
  for (auto& b : to) b = r.U8();
  if (!r.Ok() || first >> 28 != 6) {
    ++counts_.malformed;
    return std::nullopt;
  }
  if (std::size_t{40} + length > packet.size()) {
    ++(whole ? counts_.overlong : counts_.cut);
    return std::nullopt;
  }
  const inspect::TIpAddress source = inspect::TIpAddress::V6(from), destination = inspect::TIpAddress::V6(to);
  TBytes rest = packet.subspan(40, length);
  for (int headers = 0; headers <= kMaxExtensions; ++headers) {
    if (next == kUdp) return Udp(source, destination, rest, whole);
    if (next == kFragment) {
      TByteReader f(rest);
      const std::uint8_t carried = f.U8();
      f.Skip(1);
      const std::uint16_t field = f.U16();
      const std::uint32_t id = f.U32();
      if (!f.Ok()) break;
      if (carried != kUdp) {
        ++counts_.notUdp;
        return std::nullopt;
      }
      ++counts_.fragments;
      const std::size_t offset = field & 0xFFF8u;
      const bool more = field & 1;
      // A fragment that is the whole (RFC 8200 4.5's atomic fragment) needs no table.
      if (offset == 0 && !more) return Udp(source, destination, rest.subspan(8), whole);
      return Fragment(source, destination, id, offset, more, rest.subspan(8), time);
    }
    std::size_t size = 0;
    if (next == kHopByHop || next == kRouting || next == kDestination) size = rest.size() >= 2 ? (rest[1] + 1u) * 8 : 0;
    else if (next == kAuthentication) size = rest.size() >= 2 ? (rest[1] + 2u) * 4 : 0;
    else {
      ++counts_.notUdp;  // TCP, ICMPv6, ESP's hidden payload...
      return std::nullopt;
    }
    if (size == 0 || size > rest.size()) break;
    next = rest[0];
    rest = rest.subspan(size);
  }
  ++counts_.malformed;
  return std::nullopt;
}

}  // namespace quorvel::capture
