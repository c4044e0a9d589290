#pragma once

#include <cstdint>
#include <optional>

#include "ByteReader.h"

namespace quorvel::inspect {

// An RTP packet (RFC 3550) as a view into the datagram it came in.
struct TRtpPacket {
  bool marker = false;
  int payloadType = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  TBytes payload;
};

// Refuses anything but version 2, and a packet whose CSRC list, header extension or
// padding claims more bytes than arrived.
std::optional<TRtpPacket> ParseRtp(TBytes datagram);

// RTCP (RFC 5761: packet types 192..223 where RTP has its marker and payload type),
// sent beside a stream to the port above it or on the stream's own: not the stream.
bool IsRtcp(TBytes datagram);

// A datagram as it is read once for all who take it: RTCP, an RTP packet, or neither.
struct TDatagram {
  TBytes bytes;
  bool rtcp = false;
  std::optional<TRtpPacket> rtp = std::nullopt;
};
inline TDatagram ReadDatagram(TBytes datagram) {
  const bool rtcp = IsRtcp(datagram);
  return {datagram, rtcp, rtcp ? std::nullopt : ParseRtp(datagram)};
}

}  // namespace quorvel::inspect
