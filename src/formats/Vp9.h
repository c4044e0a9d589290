#pragma once

// VP9 over RTP (RFC 9628): each packet's payload descriptor (picture IDs, layers, the
// reference differences of flexible mode and the scalability structure), the frame a
// picture's first packet begins (its uncompressed header: profile, a key frame's sync
// code, colour and size), and the key frames rebuilt as a decoder takes them: the
// packets' VP9 bytes from a picture's start to its marker, in sequence. Each payload is
// read in place, never past its end.

#include <cstdint>
#include <optional>
#include <string>

#include "Format.h"
#include "FrameGatherer.h"
#include "Nal.h"
#include "packet/ByteReader.h"

namespace quorvel::inspect {

struct TVp9Payload {
  bool start = false;     // B, of the base spatial layer: a picture's first packet
  bool keyFrame = false;  // of a start: its uncompressed header says a key frame, sync code and all
  // Of a key frame's header; else of a scalability structure that gives one (its top layer's).
  std::optional<TPictureSize> size = std::nullopt;
  int profile = 0;  // of a start's header
  bool pictureIds = false, flexible = false;
  TBytes vp9{};  // the VP9 bytes after the descriptor
};

// Fits for a descriptor that is whole, with VP9 bytes after it; a start whose bytes are
// no VP9 frame header (its marker, a key frame's sync code) is No. Overruns where the
// descriptor runs past the end.
TFit ReadVp9(TBytes payload, TVp9Payload& out);

// The key frames of one stream, whole, as a decoder takes them (FrameGatherer.h).
class TVp9KeyFrames final : public TFrameGatherer {
 public:
  explicit TVp9KeyFrames(TSink sink);
};

// As the table of formats has it (FrameGatherer.h): a packet as a piece of a frame, and
// what a report says of a frame's first bytes.
TFramePiece Vp9Piece(TBytes payload);
std::string Vp9Words(TBytes head);

}  // namespace quorvel::inspect
