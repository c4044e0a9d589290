#include "Rtp.h"

namespace quorvel::inspect {

std::optional<TRtpPacket> ParseRtp(TBytes datagram) {
  TByteReader in(datagram);
  const std::uint8_t first = in.U8();
  const std::uint8_t second = in.U8();
  TRtpPacket packet;
  packet.sequence = in.U16();
  packet.timestamp = in.U32();
  packet.ssrc = in.U32();
  if (!in.Ok() || first >> 6 != 2) return std::nullopt;
  packet.marker = second >> 7;
  packet.payloadType = second & 0x7F;
  in.Skip(4u * (first & 0x0F));  // CSRC list
  if (first & 0x10) {            // header extension: profile, length in 32-bit words
    in.Skip(2);
    in.Skip(4u * in.U16());
  }
  TBytes payload = in.Rest();
  if (!in.Ok()) return std::nullopt;
  if (first & 0x20) {  // padding: its length is the last byte, itself included
    const std::size_t padding = payload.empty() ? 0 : payload.back();
    if (padding == 0 || padding > payload.size()) return std::nullopt;
    payload = payload.first(payload.size() - padding);
  }
  packet.payload = payload;
  return packet;
}

bool IsRtcp(TBytes datagram) {
  return datagram.size() >= 8 && datagram[0] >> 6 == 2 && datagram[1] >= 192 && datagram[1] <= 223;
}

}  // namespace quorvel::inspect
