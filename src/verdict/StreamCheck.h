#pragma once

// Whether a receiver that opens a given description will decode the RTP packets that
// arrived: what the description promises, what the observation shows, and each
// mismatch with the change that mends it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "observe/Observation.h"
#include "Problem.h"
#include "description/Session.h"
#include "net/SourceFilter.h"

namespace quorvel::inspect {

// What a session description promises about its one video stream.
struct TDescription {
  int port = 0;
  int payloadType = 0;
  // The rtpmap's encoding name in upper case ("H264", "H265"): RFC 4566 compares them
  // without regard to case.
  std::string encoding;
  std::string address;   // the video's connection address: its own c= line, or the session's
  // The parameter sets its fmtp line carries (sprop-parameter-sets, sprop-vps/sps/pps).
  TParameterSets vps, sps, pps;
  // The profile and level it declares: H.264's profile-level-id; H.265's profile-id,
  // tier-flag, level-id and profile-space, when level-id names a level (the window's
  // line has level-id=0, which names none, and receivers ignore it).
  std::optional<TProfileTierLevel> declaredH264 = std::nullopt, declaredH265 = std::nullopt;
  // The senders a receiver takes (RFC 4570): the section's own a=source-filter lines,
  // or the session's where it has none.
  std::optional<TSourceFilter> filter = std::nullopt;
};

// The first video media section: its m= line, and its own c=, rtpmap and fmtp lines
// (the session's c= when it has none); lines end in CR LF, LF or CR alone. nullopt with
// a reason when the text has no video media line with a numeric port and payload type,
// or names an IPv6 address, or is larger than a description can be.
std::optional<TDescription> ReadDescription(std::string_view text, std::string& reason);
// The largest picture a decoder is given here: 4096x4096, past 4K and a 12-megapixel
// camera's.
inline constexpr std::int64_t kMaxDecodedPixels = 4096 * 4096;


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
  std::string from{};  // the senders a group was joined from: "only 10.0.0.2"; empty for all
  // Datagrams the system dropped here because the socket was full; nullopt where it
  // does not say.
  std::optional<std::uint64_t> droppedHere;
  std::size_t receiveBuffer = 0;  // bytes, as granted
  bool receiveBufferCapped = false;
  // The system gave each datagram's receive time (Linux: SO_TIMESTAMPNS); otherwise the
  // arrival figures are the times this program took them, late by any pause of its own.
  bool systemTimes = true;
  // A signal ended the listen before the seconds asked (then seconds is how long it was).
  std::optional<double> cutShortOf;
  // Where a capture took the datagrams: "captured on lo", "read from cam.pcap"; empty
  // for the port's socket. A recording's seconds are those it holds.
  std::string capture;
  bool recorded = false;
  static constexpr std::size_t kReceiveBufferAsked = 8 << 20;
};

// The main SSRC's lost packets split into those lost on the way and those this machine
// dropped; nullopt for the latter where the system does not say.
struct TLoss {
  std::int64_t lost = 0, onTheWay = 0;
  std::optional<std::int64_t> droppedHere;
};
TLoss LossOf(const TObservation::TSource& source, const TListening& listening);

// What the sender's RTCP on the stream's own port said of it (RFC 5761).
struct TSenderSaid {
  std::string cname;
  std::int64_t reports = 0;
  std::optional<std::uint32_t> packets, octets;  // sent, as its last report says
  std::optional<double> clockPpm;
  std::optional<TObservation::TSaid::TBetween> between;  // its first and last reports
  std::optional<std::string> bye;  // its reason, when it said goodbye
};

// What is known of the stream a description is judged against: the figures every
// form of the report (text, JSON) renders, so that none can drift from the others.
struct TStreamFigures {
  std::uint32_t ssrc = 0;
  std::size_t ssrcs = 0;  // followed
  bool moreSsrcs = false;  // than the table holds
  TSender sender;
  int payloadType = 0;
  std::int64_t packets = 0, lostAsRtcpReports = 0, reordered = 0, duplicates = 0, markers = 0;
  TLoss loss;
  double jitterMs = 0, largestGapMs = 0;
  std::optional<double> bitRate, frameRate;
  std::optional<TVideoCodec> codec;  // as the packets were read
  bool interleaved = false;
  std::optional<TPictureSize> size;
  std::int64_t vps = 0, sps = 0, pps = 0, keyFrames = 0, recoveryPoints = 0;
  std::optional<double> setsInterval;  // seconds
  std::optional<TSenderSaid> said;
  // Of a transport stream: its programs, the first one's video and audio (stream types),
  // and its health.
  struct TTransport {
    std::size_t programs = 0;
    std::optional<TTsStream> video, audio;
    TTsHealth health;
  };
  std::optional<TTransport> transport;
};

// What a real decoder made of a stream's key frames: each whole one, with the sets that
// lead it, decoded on its own, as a receiver that joins at it would.
struct TDecoded {
  std::int64_t offered = 0, decoded = 0;  // key frames handed to the decoder; those it made a picture of
  std::optional<TPictureSize> size = std::nullopt;  // of the last picture
  std::string refusal;  // the decoder's words for the last key frame it refused
  // The last key frame not decoded for its size, past the largest decoded; not offered.
  std::optional<TPictureSize> tooLarge = std::nullopt;
  // Its pictures compared in turn, where that was asked: held (each the same as the one
  // before) or dark at some time of the listen; the longest such run.
  bool frozen = false, black = false;
  double frozenSeconds = 0, blackSeconds = 0;
  int frozenPictures = 0;
  std::int64_t Refused() const { return offered - decoded; }
};
// The decoded key frames of a port's streams, by SSRC and the codec they were read as
// (a stream whose file names no codec is read as both); none where the build has no
// decoder.
struct TDecoding {
  bool decoder = false;
  std::string missing;  // where there is none, why, with its cure: the report says it
  std::map<std::pair<std::uint32_t, TVideoCodec>, TDecoded> streams;
};

struct TCheckResult {
  std::vector<std::string> report;  // what arrived, one line each
  std::vector<TProblem> problems;
  // What a receiver gets over, and the user may still want to mend: no verdict's reason.
  std::vector<TProblem> warnings;
  std::optional<TStreamFigures> stream;
  // What the decoder made of the stream judged; nullopt when nothing was decoded.
  std::optional<TDecoded> decoded;
  bool decoder = false;  // decoding was asked, and the build has a decoder
  // The codec the packets were read as: shown by them, or the file's when they fit both.
  std::optional<TVideoCodec> codec;
  TVerdict verdict = TVerdict::None;
  std::string verdictLine;  // check's
  int exitCode = 0;  // 0 decodable, 1 a problem, 3 nothing arrived
};

// ssrc: the stream to judge; by default, of the streams of the file's payload type the
// one with most packets. decoding: what a decoder made of the key frames, which proves or
// refutes the verdict; without it the verdict is what the packets show.
TCheckResult CheckStream(const TDescription& description, const TObservation& observed, const TListening& listening,
                         std::optional<std::uint32_t> ssrc = std::nullopt, const TDecoding* decoding = nullptr);

// The first audio media section of a description: its m= line, rtpmap (a static
// type's by RFC 3551 when it has none) and fmtp parameters, names in lower case.
struct TAudioDescription {
  int port = 0, payloadType = 0;
  std::string encoding;  // upper case
  int clockRate = 0, channels = 1;
  std::map<std::string, std::string> format;
  std::string address;  // its own c=, or the session's
  std::optional<TSourceFilter> filter = std::nullopt;  // its own, or the session's
  // The port of the file's first video section, where it is a camera's: learned again,
  // the two are learned together.
  std::optional<int> camera = std::nullopt;
  // The fmtp parameter of that name (lower case); empty where it has none.
  std::string Format(const std::string& name) const {
    const auto found = format.find(name);
    return found == format.end() ? std::string() : found->second;
  }
};
std::optional<TAudioDescription> ReadAudioSection(std::string_view text);
// The same of a description already read.
std::optional<TDescription> VideoOf(const TSession& session, std::string& reason);
std::optional<TAudioDescription> AudioOf(const TSession& session);

// What a real decoder made of an audio stream's frames, decoded with the file's
// parameters as a receiver decodes them.
struct TAudioDecoding {
  bool decoder = false;  // the build has one for the codec (G.711 and L16 need none)
  std::int64_t offered = 0, decoded = 0;
  std::string refusal;  // its words for the last it refused
};

// Whether a receiver with the file's audio section will decode what arrives: its codec,
// clock, channels and config against what the packets show, and, where given, what a
// decoder made of it.
TCheckResult CheckAudio(const TAudioDescription& description, const TObservation& observed, const TListening& listening,
                        const TAudioDecoding* decoding = nullptr);

// RFC 3551's static video payload types, which no H.264 or H.265 sender uses: "JPEG",
// "H.263"; "audio" below 25; empty for a dynamic one.
std::string_view StaticVideoType(int payloadType);
// The set kinds a codec needs that did not come: "PPS", "VPS and SPS"; empty for none.
std::string MissingSets(bool h265, bool vps, bool sps, bool pps);

// "%.*f"
std::string Fixed(double value, int digits);
// "4 s", "0.5 s": a listening time as the reports give it.
std::string Seconds(double seconds);
// "25.0", "59.94", "29.97", "12.5": one decimal, two for the NTSC rates (n/1.001).
std::string FrameRateText(double framesPerSecond);
// "8FF71D5B": an SSRC as reports give it.
std::string SsrcText(std::uint32_t ssrc);
// "SSRC 22222222 from 127.0.0.1:40002 (payload type 97, H.264, 320x240, 104 packets)":
// what each of several concurrent streams is.
std::string StreamText(std::uint32_t ssrc, const TObservation::TSource& source);

}  // namespace quorvel::inspect
