#pragma once

// Whether a receiver that opens a given description will decode the RTP packets that
// arrived: what the description promises, what the observation shows, and each
// mismatch with the change that mends it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Observation.h"

namespace quorvel::inspect {

// What a session description promises about its one video stream.
struct TDescription {
  int port = 0;
  int payloadType = 0;
  std::string encoding;  // the rtpmap's encoding name, "H264" or "H265" when we wrote it
  std::string address;   // the connection address
  // The parameter sets its fmtp line carries (sprop-parameter-sets, sprop-vps/sps/pps).
  TParameterSets vps, sps, pps;
};

// The first video media line, its rtpmap and fmtp; nullopt with a reason when the text
// has no video media line with a numeric port and payload type.
std::optional<TDescription> ReadDescription(std::string_view text, std::string& reason);

struct TCheckResult {
  std::vector<std::string> report;    // what arrived, one line each
  std::vector<std::string> problems;  // each with what to change
  std::string verdict;
  int exitCode = 0;  // 0 decodable, 1 a problem, 3 nothing arrived
};

TCheckResult CheckStream(const TDescription& description, const TObservation& observed,
                         const std::string& listenAddress, double seconds);

// What check and learn both say of a stream that is not one they can describe.
std::string NotRtpProblem();
std::string NeitherCodecProblem();
std::string BothCodecsProblem();

// "H.264" or "H.265".
std::string CodecText(TVideoCodec codec);
// "%.*f"
std::string Fixed(double value, int digits);
// "4 s", "0.5 s": a listening time as the reports give it.
std::string Seconds(double seconds);

}  // namespace quorvel::inspect
