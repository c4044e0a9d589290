// Untrusted captured frames through the link layer, VLAN tags, IPv4 and IPv6 (its
// extension headers), either's fragments' reassembly and UDP, then the observation, under AddressSanitizer and UBSan. Beyond
// not crashing: a datagram handed on lies inside its frame, or is one reassembled of
// at most 64 KiB, and the counts add up to the frames.
// Input: a byte that picks the link type, then frames of [length: 2][time step][bytes].

#include <cstdint>
#include <cstdlib>

#include "capture/Frames.h"
#include "observe/Observation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::capture;
  if (size < 1) return 0;
  constexpr TLink kLinks[] = {TLink::Ethernet, TLink::LinuxSll, TLink::LinuxSll2, TLink::Raw,
                              TLink::Null,     TLink::Loop,     TLink::Ipv4,      TLink::Ipv6};
  TFrames frames(kLinks[data[0] % std::size(kLinks)]);
  quorvel::inspect::TObservation observed;
  double time = 0;
  std::int64_t handed = 0, fragmentsSeen = 0;
  for (std::size_t at = 1; at + 3 <= size;) {
    const std::size_t length = std::min<std::size_t>(data[at] << 8 | data[at + 1], size - at - 3);
    // Steps of up to 25.5 s, so that fragments wait past their time too.
    time += data[at + 2] / 10.0;
    const TBytes frame(data + at + 3, length);
    at += 3 + length;
    const std::int64_t fragments = frames.Counts().fragments;
    const auto datagram = frames.Add(frame, time);
    const bool fragment = frames.Counts().fragments != fragments;
    fragmentsSeen += fragment;
    if (!datagram) continue;
    ++handed;
    const TBytes p = datagram->payload;
    const bool inside = p.empty() || (p.data() >= frame.data() && p.data() + p.size() <= frame.data() + frame.size());
    if (!fragment && !inside) std::abort();
    if (p.size() > 65535) std::abort();
    observed.Add(p, {datagram->source, datagram->sourcePort}, time);
  }
  const TFrameCounts& c = frames.Counts();
  if (c.datagrams != handed) std::abort();
  // Each frame is one thing: a whole datagram, a fragment, or one of what is counted.
  const std::int64_t whole = c.datagrams - c.reassembled;
  if (whole + fragmentsSeen + c.notIp + c.notUdp + c.cut + c.overlong + c.malformed < c.frames) std::abort();
  return 0;
}
