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

// What is wrong, and what to change so that it is not.
struct TProblem {
  std::string what, fix;
  std::string Text() const { return what + ": " + fix; }
};

// How the port was listened to.
struct TListening {
  TListening(std::string address, double seconds, std::optional<std::uint64_t> droppedHere = {},
             std::size_t receiveBuffer = 0, bool receiveBufferCapped = false)
      : address(std::move(address)),
        seconds(seconds),
        droppedHere(droppedHere),
        receiveBuffer(receiveBuffer),
        receiveBufferCapped(receiveBufferCapped) {}
  std::string address;  // "0.0.0.0", "group 239.1.1.1"
  double seconds = 0;
  // Datagrams the system dropped here because the socket was full; nullopt where it
  // does not say.
  std::optional<std::uint64_t> droppedHere;
  std::size_t receiveBuffer = 0;  // bytes, as granted
  bool receiveBufferCapped = false;
};

struct TCheckResult {
  std::vector<std::string> report;  // what arrived, one line each
  std::vector<TProblem> problems;
  // The codec the packets were read as: shown by them, or the file's when they fit both.
  std::optional<TVideoCodec> codec;
  std::string verdict;  // "OK", "NOT DECODABLE", "NOTHING ARRIVED"
  std::string verdictLine;
  int exitCode = 0;  // 0 decodable, 1 a problem, 3 nothing arrived
};

TCheckResult CheckStream(const TDescription& description, const TObservation& observed, const TListening& listening);

// The main SSRC's lost packets split into those lost on the way and those this machine
// dropped; nullopt for the latter where the system does not say.
struct TLoss {
  std::int64_t lost = 0, onTheWay = 0;
  std::optional<std::int64_t> droppedHere;
};
TLoss LossOf(const TObservation::TSource& source, const TListening& listening);

// What check and learn both say of a stream that is not one they can describe.
TProblem NotRtpProblem();
TProblem NeitherCodecProblem();
TProblem BothCodecsProblem();

// "H.264" or "H.265".
std::string CodecText(TVideoCodec codec);
// "%.*f"
std::string Fixed(double value, int digits);
// "4 s", "0.5 s": a listening time as the reports give it.
std::string Seconds(double seconds);

}  // namespace quorvel::inspect
