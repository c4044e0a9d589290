#pragma once

// What the stream on one port teaches: the values of its description, or why it has
// none, with the change that would give one; and the fmtp parameters that carry its
// parameter sets.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "observe/Observation.h"
#include "verdict/Problem.h"

namespace quorvel::inspect {

struct TLearned {
  TIpAddress source;  // the sender's address
  int payloadType = 0;
  TVideoCodec codec = TVideoCodec::H264;
  std::optional<TPictureSize> size;
  std::optional<double> frameRate;
  std::int64_t packets = 0, lost = 0;  // of the stream's SSRC
  TParameterSets vps, sps, pps;  // when they were asked for
  std::uint32_t ssrc = 0;
};

// An audio stream learned: its codec with the clock and channels, from the payloads,
// the timestamps and the arrivals (a static type's from RFC 3551).
struct TLearnedAudio {
  TIpAddress source;
  int payloadType = 0;
  TAudioCodec codec = TAudioCodec::Pcmu;
  int clockRate = 8000, channels = 1;
  std::int64_t packets = 0, lost = 0;
  std::uint32_t ssrc = 0;
};

struct TLesson {
  std::optional<TLearned> learned;
  std::optional<TProblem> problem;  // when not: what is wrong; none for RTCP alone
  std::optional<TLearnedAudio> audio = std::nullopt;  // an audio stream, when audio was asked for
};

// What learn asks for: the parameter sets, and of several streams on a port, the one
// of this payload type.
struct TLearnWish {
  bool parameterSets = false;
  std::optional<int> payloadType = std::nullopt;
  // The stream that sent last, not the one with most packets: a watch follows a sender
  // that restarted.
  bool current = false;
  // Audio streams are learned too; else one is a stream that is no video.
  bool audio = false;
};

// Enough has arrived to describe the stream: a codec shown by several packets, a frame
// rate, the picture size, and the parameter sets when they are asked for.
bool Complete(const TObservation& observed, const TLearnWish& wish);

// What the datagrams observed (at least one) make of the stream after seconds.
TLesson Learn(const TObservation& observed, const TLearnWish& wish, double seconds);

// RFC 6184: packetization-mode=1;profile-level-id=<from the first SPS>;
// sprop-parameter-sets=<SPS>,...,<PPS>,...; RFC 7798: [profile-space=...;]profile-id=...;
// tier-flag=...;level-id=...;sprop-vps=...;sprop-sps=...;sprop-pps=..., the profile,
// tier and level from the first SPS (absent, a receiver would take Main, Main tier,
// level 3.1). Each set in base64, as it arrived.
// Empty for a format that has no parameter sets.
std::string ParameterSetFormat(const TLearned& learned);

// The sets in base64, comma-separated, as the payload formats' fmtp parameters (and
// GStreamer's caps) carry them.
std::string Base64List(const TParameterSets& sets);

// Whether an audio stream is the camera's of a video stream: from one sender, and of
// the same RTCP CNAME where the audio names itself; where neither does, two ports
// above the video's (the convention of cameras and of ffmpeg).
struct TNamedStream {
  TIpAddress source;
  int port = 0;
  std::string cname;
};
bool SameCamera(const TNamedStream& video, const TNamedStream& audio);
// The camera of an audio stream among video streams (nullopt: none there): those that
// SameCamera admits, and of several (a relay that names several cameras with one
// CNAME) the one two ports below the audio, else the first; nullopt for none. learn and
// watch pair by it alike.
std::optional<std::size_t> CameraOf(const TNamedStream& audio, std::span<const std::optional<TNamedStream>> videos);

// "sender 10.0.0.5, payload type 96, H.265, 1920x1080, 25.0 frames/s"
std::string Summary(const TLearned& learned);
// "sender 10.0.0.5, payload type 97, AAC, 48000 Hz, 2 channels"
std::string Summary(const TLearnedAudio& learned);

// The fmtp parameters receivers need of the audio stream, in order; none for a static
// type. AudioFormat: the fmtp line's text of them.
using TAudioParameters = TFormatParameters;
TAudioParameters AudioParameters(const TLearnedAudio& learned);
// AAC-hbr: streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;
// indexdeltalength=3;config=<AudioSpecificConfig>; LATM: profile-level-id;cpresent=0;
// config=<StreamMuxConfig>; Opus: sprop-stereo.
std::string AudioFormat(const TLearnedAudio& learned);

}  // namespace quorvel::inspect
