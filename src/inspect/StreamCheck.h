#pragma once

// Whether a receiver that opens a given description will decode the RTP packets that
// arrive: what the description promises, what the packets show, and each mismatch
// with the change that mends it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ByteReader.h"
#include "Nal.h"

namespace quorvel::inspect {

// What a session description promises about its one video stream.
struct TDescription {
  int port = 0;
  int payloadType = 0;
  std::string encoding;  // the rtpmap's encoding name, "H264" or "H265" when we wrote it
  std::string address;   // the connection address
};

// The first video media line and its rtpmap; nullopt with a reason when the text has
// no video media line with a numeric port and payload type.
std::optional<TDescription> ReadDescription(std::string_view text, std::string& reason);

struct TCheckResult {
  std::vector<std::string> report;    // what arrived, one line each
  std::vector<std::string> problems;  // each with what to change
  std::string verdict;
  int exitCode = 0;  // 0 decodable, 1 a problem, 3 nothing arrived
};

class TStreamCheck {
 public:
  TStreamCheck(TDescription description, std::string listenAddress, double seconds);

  // One datagram from sender, arrived at this many seconds after the start.
  void Add(TBytes datagram, const std::string& sender, double at);
  TCheckResult Finish() const;

 private:
  struct TCodecView {
    int packets = 0;  // payloads that parse as this codec
    std::map<TNalKind, int> units;
    int parameterSets = 0;  // sequence parameter sets, and the first and last arrival
    double firstParameterSet = 0, lastParameterSet = 0;
    std::optional<TPictureSize> size;
  };
  // What one SSRC's packets show, in constant memory. Sequence numbers as RFC 3550
  // appendix A.1 follows them: a jump too large for loss or reordering is a stray
  // packet, or, when the next one follows it, the start of a new run (a sender that
  // restarted); each run counts its own expected packets.
  struct TSource {
    int packets = 0;
    int markers = 0;
    int reordered = 0;
    std::int64_t highestSequence = 0, baseSequence = 0;  // extended, this run
    std::int64_t received = 0;                           // in this run
    std::int64_t expectedBefore = 0, receivedBefore = 0; // earlier runs
    std::optional<std::uint16_t> strayNext;              // the number that would confirm a jump
    // Timestamps, extended, of this run's packets: a frame begins with a timestamp
    // other than those of the last two frames, so a late packet of the frame before is
    // no new frame.
    std::optional<std::int64_t> lastTimestamp;
    std::int64_t lowestTimestamp = 0, highestTimestamp = 0;
    std::int64_t frameTimestamp = 0, previousFrameTimestamp = 0;
    std::int64_t frames = 0;
    std::int64_t framesBefore = 0, ticksBefore = 0;  // intervals and their length, earlier runs
  };
  static void AddSequence(TSource& source, std::uint16_t sequence, std::uint32_t timestamp);
  static void AddTimestamp(TSource& source, std::uint32_t timestamp);
  // The codec the packets show; nullopt when they fit both alike or neither.
  std::optional<TVideoCodec> ShownCodec() const;

  TDescription description_;
  std::string listen_;
  double seconds_;
  int datagrams_ = 0;
  int notRtp_ = 0;
  std::map<std::string, int> senders_;
  std::map<int, int> payloadTypes_;
  std::map<std::uint32_t, TSource> sources_;
  std::map<TVideoCodec, TCodecView> codecs_;
  // Packets that only one codec's senders would send, and those both would.
  int onlyH264_ = 0, onlyH265_ = 0, either_ = 0;
};

}  // namespace quorvel::inspect
