#pragma once

// What stands between a receiver and a stream, as a kind with the figures and names
// it concerns: the kind is what JSON, watch's events and metrics carry and what tells
// one problem from another however its figures change; its words are made from it by
// one renderer, for the command that says them (check's fixes name check's options,
// learn's learn's).

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::inspect {

enum class TProblemKind {
  NothingArrived,     // port, seconds, recorded
  OnlyRtcp,           // port, seconds, recorded
  NotRtp,
  StreamsMixed,       // port, count: the streams, names: what each is
  PacketsLost,        // count lost of expected, share, severe, here: this machine dropped most
  PayloadType,        // payloadType: the packets', filePayloadType
  CodecUnnamed,       // the packets fit H.264 and H.265 alike, the file names neither
  NotVideo,           // payloadType: neither H.264 nor H.265
  Profile,            // declared, actual
  Codec,              // actual: the packets' codec, declared: the file's encoding, names: its name
  Interleaved,
  SetsDiffer,         // names: "SPS"
  SetsRenewed,        // names: "SPS"; they come in-band again, so a receiver recovers
  SetsMissing,        // names: "PPS", "VPS and SPS"; all: none came; seconds, shortListen, recorded
  SetsNotRepeated,    // count: the times they came, of: key frames since without them
  NoKeyFrame,         // seconds, shortListen, recorded
  DecoderRefused,     // count: key frames offered, said: the decoder's words
  DecoderRefusedSome, // count refused of offered, said
  PictureSize,        // actual: the decoder's pictures, declared: the parameter sets'
  PictureTooLarge,    // actual: the pictures' size
  Flapping,           // seconds: how long a change must stay before it is written
  Ended,              // said: the sender's reason for its goodbye
  PictureFrozen,      // seconds, count: the pictures alike
  PictureBlack,       // seconds
  NeitherFormat,      // payloadType: none of the video and audio formats learn knows
  AudioClock,         // seconds, names: the codec; its clock not yet measured
  AudioDiffers,       // port, camera, names: what (codec, clock rate, config), declared: the file's, actual: the stream's
  AudioNotDecoded,    // port, camera, count: frames offered, names: as what, said: the decoder's words
  SourceNotAdmitted,  // port, count: packets, names: the senders, declared: the file's filter, actual: its c=
  FilterOtherGroup,   // declared: the group the filter names, actual: the file's c=
  SourceUnnamed,      // port, actual: the source-specific group the file names no sender of; all: it excludes some
  TransportTables,    // names: what a transport stream lacks ("PAT", "PMT", "video"); said: its first program's streams
  TransportDamaged,   // names: TR 101 290's indicators that counted, with their counts
};

struct TProblem {
  TProblemKind kind = TProblemKind::NotRtp;
  int port = 0;
  int camera = 0;  // of an audio port, its camera's video port where the file pairs them
  double seconds = 0;
  bool recorded = false;     // the datagrams came from a capture file
  bool shortListen = false;  // shorter than a sender's key-frame and parameter-set interval
  bool all = false;
  std::int64_t count = 0, of = 0;
  double share = 0;
  bool severe = false, here = false;
  int payloadType = 0, filePayloadType = 0;
  std::string names{}, declared{}, actual{}, said{};
};

inline constexpr TProblemKind kLastProblemKind = TProblemKind::TransportDamaged;

// Its stable identifier: "packets_lost", "sets_missing".
std::string_view KindName(TProblemKind kind);

// Whose words: each names its own options in a fix.
enum class TSaying { Check, Learn, Watch };

struct TWords {
  std::string what, fix;
  std::string Text() const { return what + ": " + fix; }
};
TWords Words(const TProblem& problem, TSaying saying);

// The verdict on a stream, and its words.
enum class TVerdict { None, Ok, NotDecodable, NothingArrived };
std::string_view VerdictText(TVerdict verdict);  // "OK", "NOT DECODABLE", "NOTHING ARRIVED"; "" for none

}  // namespace quorvel::inspect
