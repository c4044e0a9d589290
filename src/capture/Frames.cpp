#include "Frames.h"

#include <algorithm>

namespace quorvel::capture {
namespace {

using inspect::TByteReader;

constexpr std::uint16_t kIpv4 = 0x0800, kIpv6 = 0x86DD;
constexpr std::uint8_t kUdp = 17;
// 802.1Q, 802.1ad, and the 0x9100 that came before 802.1ad.
constexpr std::uint16_t kTags[] = {0x8100, 0x88A8, 0x9100};
// BSD's AF_INET, and AF_INET6 as the BSDs number it.
constexpr std::uint32_t kFamilyIpv4 = 2;
constexpr std::uint32_t kFamiliesIpv6[] = {10, 24, 28, 30};
constexpr std::size_t kMaxIpPayload = 65535 - 20;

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
  if (type == kIpv6) {
    Ipv6(r.Rest());
    return std::nullopt;
  }
  ++counts_.notIp;
  return std::nullopt;
}

std::optional<TUdpDatagram> TFrames::Ip(TBytes packet, double time, bool whole) {
  TByteReader r(packet);
  const std::uint8_t first = r.U8();
  r.Skip(1);
  const std::uint16_t length = r.U16(), id = r.U16(), fragment = r.U16();
  r.Skip(1);
  const std::uint8_t protocol = r.U8();
  r.Skip(2);
  const std::uint32_t source = r.U32(), destination = r.U32();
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
  const bool more = fragment & 0x2000;
  const std::size_t offset = (fragment & 0x1FFFu) * 8;
  if (more || offset != 0) {
    ++counts_.fragments;
    return Fragment(source, destination, id, offset, more, payload, time);
  }
  return Udp(source, destination, payload, whole);
}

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

std::map<std::uint16_t, std::int64_t> TFrames::Ipv6Ports() const {
  std::map<std::uint16_t, std::int64_t> ports;
  for (const auto& [port, count] : ipv6Ports_) ports[port] = count.datagrams;
  return ports;
}

std::optional<TUdpDatagram> TFrames::Fragment(const inspect::TIpAddress& source, const inspect::TIpAddress& destination,
                                              std::uint32_t id,
                                              std::size_t offset, bool more, TBytes payload, double time) {
  const std::size_t end = offset + payload.size();
  // All but the last fragment hold whole blocks of 8; none reaches past 64 KiB.
  if ((more && payload.size() % 8 != 0) || end > kMaxIpPayload || payload.empty()) {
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
    slot->bytes.reserve(kMaxIpPayload);
    slot->bytes.clear();
    slot->have.assign((kMaxIpPayload + 7) / 8, false);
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

void TFrames::Ipv6(TBytes packet) {
  TByteReader r(packet);
  r.Skip(6);
  const std::uint8_t next = r.U8();
  r.Skip(1 + 32);
  r.Skip(2);
  const std::uint16_t port = r.U16();
  if (!r.Ok()) {
    ++counts_.malformed;
    return;
  }
  // Only UDP straight after the fixed header: extension headers are rare on media.
  if (next != kUdp) {
    ++counts_.notUdp;
    return;
  }
  ++counts_.ipv6;
  auto it = ipv6Ports_.find(port);
  if (it == ipv6Ports_.end()) {
    std::int64_t inherited = 0;
    if (ipv6Ports_.size() == kMaxIpv6Ports) {
      const auto lightest = std::min_element(ipv6Ports_.begin(), ipv6Ports_.end(),
                                             [](const auto& a, const auto& b) { return a.second.weight < b.second.weight; });
      inherited = lightest->second.weight;
      ipv6OtherPorts_ += lightest->second.datagrams;
      ipv6Ports_.erase(lightest);
    }
    it = ipv6Ports_.emplace(port, TPortCount{inherited, 0}).first;
  }
  ++it->second.weight;
  ++it->second.datagrams;
}

}  // namespace quorvel::capture
