#pragma once

// Whether a receiver that opens a given description will decode the RTP packets that
// arrive: what the description promises, what the packets show, and each mismatch
// with the change that mends it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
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
    std::vector<double> parameterSetTimes;  // arrivals of sequence parameter sets
    std::optional<TPictureSize> size;
  };
  struct TSource {
    int packets = 0;
    std::int64_t firstSequence = -1, highestSequence = -1;  // extended
    int reordered = 0;
    int markers = 0;
    std::set<std::int64_t> timestamps;  // extended
    std::int64_t lastTimestamp = -1;
  };

  TDescription description_;
  std::string listen_;
  double seconds_;
  int datagrams_ = 0;
  int notRtp_ = 0;
  std::map<std::string, int> senders_;
  std::map<int, int> payloadTypes_;
  std::map<std::uint32_t, TSource> sources_;
  std::map<TVideoCodec, TCodecView> codecs_;
};

}  // namespace quorvel::inspect
