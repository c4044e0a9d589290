#pragma once

// What is known of every watched port at one moment: the one structure that the page,
// its JSON and the metrics render, made on the packets' thread and read by any other.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "learn/Learn.h"
#include "verdict/StreamCheck.h"

namespace quorvel::watch {

// The last seconds of a port's stream (at most kRecentSeconds): rates of the figures
// that the whole run's would hide.
inline constexpr int kRecentSeconds = 10;
struct TRecent {
  double seconds = 0;  // the time they cover: less at the start of a stream
  std::int64_t packets = 0, lost = 0, expected = 0, frames = 0;
  double packetsPerSecond = 0, bitRate = 0, framesPerSecond = 0;
  double jitterMs = 0;  // RFC 3550's running figure, as it stands now
};

// Counts since the start, over every stream the port had: they only rise, so that a
// camera that restarts is no counter reset.
struct TTotals {
  std::int64_t datagrams = 0, packets = 0, lost = 0, duplicates = 0, bytes = 0, keyFrames = 0;
  // Of a transport stream: TR 101 290's first-priority indicators, and its transport errors.
  bool transport = false;
  std::int64_t syncLosses = 0, syncByteErrors = 0, patErrors = 0, continuityErrors = 0, pmtErrors = 0, transportErrors = 0;
};

struct TReported {
  std::uint32_t packets = 0, octets = 0;  // sent, as its last report says
  std::int64_t reports = 0;
  std::optional<double> clockPpm;  // its RTP clock against its wall clock
  // Between its first and last report that came after its packets: the packets it says
  // it sent, and of those the ones lost on the way (sent, not arrived).
  std::optional<std::int64_t> sent, lostOnTheWay;
};

struct TPortState {
  int port = 0;
  // "waiting" (packets, not yet a stream described), "ok", "not decodable", "frozen",
  // "black", "silent" (its sound), "stalled", "ended" (its sender said goodbye).
  std::string state;
  std::string since;  // UTC, when it came to this state
  std::string name;   // of the file, without .sdp; empty before one is written
  std::string file;   // its path
  std::string sdp;    // its bytes as written
  // What each receiver takes of it, in the order of inspect::kReceivers (learn --for).
  std::vector<std::string> forms;
  std::optional<std::string> failure;  // why the file could not be written
  std::optional<inspect::TStreamFigures> stream;  // as check judged it last
  std::int64_t otherSsrcsPackets = 0;
  inspect::TVerdict verdict = inspect::TVerdict::None;  // check's
  std::vector<inspect::TProblem> problems, warnings;
  TRecent recent;
  TTotals totals;
  std::int64_t changes = 0;   // of what the file describes
  double lastPacket = 0;      // Unix time
  bool up = false;            // packets arrive
  // The last key frame decoded, as JPEG: while a page is open, and where the build has a decoder.
  std::shared_ptr<const std::string> picture;
  std::uint64_t pictureMade = 0;  // counts up with each new one
  std::optional<inspect::TPictureSize> pictureSize;
  // Whether the picture is held or dark; nullopt where it is not judged (no decoder, no
  // picture yet). How old the last judged picture is.
  std::optional<bool> frozen, black;
  std::optional<double> pictureAge;
  std::optional<std::string> frozenSince, blackSince;  // UTC
  int frozenPictures = 0;
  bool ended = false;
  // An audio stream: its codec, clock and channels, as its file says.
  std::optional<inspect::TLearnedAudio> audio;
  std::optional<double> audioLevel;  // dBFS, of the last second; nullopt where not measured
  std::optional<bool> audioSilent;
  // What the sender's RTCP says: its canonical name, and its last sender report.
  std::optional<std::string> cname;
  std::optional<TReported> reported;
};

struct TBoard {
  std::string version;
  bool decoder = false;  // the build has one: the page shows pictures
  std::string started;  // UTC
  double seconds = 0;   // since the start
  std::string listening;  // "0.0.0.0", "group 239.1.1.1"
  bool systemTimes = true;
  std::vector<TPortState> ports;  // those where anything arrived, by port
  std::size_t rtcpPorts = 0;      // those where only RTCP arrived
  std::size_t silentPorts = 0;    // those where nothing did
  std::optional<int> firstSilent, lastSilent;
};

}  // namespace quorvel::watch
