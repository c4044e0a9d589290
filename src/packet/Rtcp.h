#pragma once

// What a sender says of its stream in RTCP (RFC 3550): its sender reports, its
// canonical name, its goodbye. Read from untrusted datagrams: a compound packet that
// breaks RFC 3550's rules (A.2) is refused whole, and nothing in one is trusted beyond
// what it says of itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteReader.h"

namespace quorvel::inspect {

struct TSenderReport {
  std::uint32_t ssrc = 0;
  std::uint64_t ntp = 0;  // the sender's wall clock: seconds since 1900 in 32.32 fixed point
  std::uint32_t rtpTimestamp = 0;  // the same instant on the stream's clock
  std::uint32_t packets = 0, octets = 0;  // sent since the stream began
};

struct TRtcp {
  std::vector<TSenderReport> reports;
  std::vector<std::pair<std::uint32_t, std::string>> names;  // SDES CNAME of each SSRC
  struct TBye {
    std::vector<std::uint32_t> ssrcs;
    std::string reason;
  };
  std::optional<TBye> bye;
};

// A compound RTCP packet: version 2 throughout, an SR or RR first, padding only in
// the last, the lengths adding up to the datagram's; nullopt otherwise. Text is kept
// as it came, at most 255 bytes (an item's length byte).
std::optional<TRtcp> ParseRtcp(TBytes datagram);

}  // namespace quorvel::inspect
