#include "Rtcp.h"

namespace quorvel::inspect {
namespace {

enum : int { kSenderReport = 200, kReceiverReport = 201, kSourceDescription = 202, kBye = 203 };
constexpr int kCname = 1;
constexpr std::size_t kReportBlock = 24;

// The items of one SDES chunk, up to its null item; the chunk ends at a 32-bit boundary.
bool ReadChunk(TByteReader& in, std::size_t chunkStart, std::size_t end, TRtcp& rtcp) {
  const std::uint32_t ssrc = in.U32();
  while (in.Ok()) {
    const int type = in.U8();
    if (type == 0) break;
    const TBytes text = in.Bytes(in.U8());
    if (type == kCname && in.Ok()) rtcp.names.emplace_back(ssrc, std::string(text.begin(), text.end()));
  }
  // What is left of the chunk's last word is nulls.
  const std::size_t used = end - in.Left() - chunkStart;
  in.Skip((4 - used % 4) % 4);
  return in.Ok();
}

}  // namespace

std::optional<TRtcp> ParseRtcp(TBytes datagram) {
  TRtcp rtcp;
  TByteReader packets(datagram);
  bool first = true;
  while (packets.Left() > 0) {
    const TBytes header = packets.Bytes(4);
    if (!packets.Ok() || header[0] >> 6 != 2) return std::nullopt;
    const bool padding = header[0] & 0x20;
    const int count = header[0] & 0x1F, type = header[1];
    const std::size_t length = (static_cast<std::size_t>(header[2]) << 8 | header[3]) * 4;
    TBytes body = packets.Bytes(length);
    if (!packets.Ok()) return std::nullopt;
    // RFC 3550 A.2: a compound packet begins with a report, and only its last packet pads.
    if (first && (padding || (type != kSenderReport && type != kReceiverReport))) return std::nullopt;
    first = false;
    if (padding) {
      if (packets.Left() > 0 || body.empty() || body.back() == 0 || body.back() > body.size()) return std::nullopt;
      body = body.first(body.size() - body.back());
    }
    TByteReader in(body);
    switch (type) {
      case kSenderReport: {
        TSenderReport report;
        report.ssrc = in.U32();
        report.ntp = static_cast<std::uint64_t>(in.U32()) << 32 | in.U32();
        report.rtpTimestamp = in.U32();
        report.packets = in.U32();
        report.octets = in.U32();
        in.Skip(kReportBlock * static_cast<std::size_t>(count));
        if (!in.Ok()) return std::nullopt;
        rtcp.reports.push_back(report);
        break;
      }
      case kReceiverReport:
        in.Skip(4 + kReportBlock * static_cast<std::size_t>(count));
        if (!in.Ok()) return std::nullopt;
        break;
      case kSourceDescription:
        for (int chunk = 0; chunk < count; ++chunk)
          if (!ReadChunk(in, body.size() - in.Left(), body.size(), rtcp)) return std::nullopt;
        break;
      case kBye: {
        TRtcp::TBye bye;
        for (int i = 0; i < count; ++i) bye.ssrcs.push_back(in.U32());
        if (in.Left() > 0) {
          const TBytes reason = in.Bytes(in.U8());
          bye.reason.assign(reason.begin(), reason.end());
        }
        if (!in.Ok()) return std::nullopt;
        rtcp.bye = std::move(bye);
        break;
      }
      default: break;  // APP, XR, feedback: nothing of the stream's figures
    }
  }
  if (first) return std::nullopt;
  return rtcp;
}

}  // namespace quorvel::inspect
