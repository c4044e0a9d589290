#pragma once

// VP8 over RTP (RFC 7741): each packet's payload descriptor, the key frame a frame's
// first packet begins (its frame tag, start code and size, RFC 6386 9.1), and the
// frames rebuilt as a decoder takes them: the packets' VP8 bytes from a frame's first
// partition's start to its marker, in sequence. Each payload is read in place, never
// past its end.

#include <cstdint>
#include <optional>

#include "Format.h"
#include "FrameGatherer.h"
#include "Nal.h"
#include "packet/ByteReader.h"

namespace quorvel::inspect {

struct TVp8Payload {
  bool start = false;       // S set and partition 0: a frame's first packet
  bool keyFrame = false;    // of a start: its frame tag says a key frame, its start code follows
  std::optional<TPictureSize> size = std::nullopt;  // of a key frame
  int version = 0;          // of a start's frame tag
  TBytes vp8{};             // the VP8 bytes after the descriptor
};

// Fits for a descriptor whose reserved bits are clear and that is whole, with VP8 bytes
// after it; a start whose frame tag says a key frame needs RFC 6386's start code and a
// size, or it is No. Overruns where the descriptor runs past the end.
TFit ReadVp8(TBytes payload, TVp8Payload& out);

// The key frames of one stream, whole, as a decoder takes them (FrameGatherer.h).
class TVp8KeyFrames final : public TFrameGatherer {
 public:
  explicit TVp8KeyFrames(TSink sink);
};

// As the table of formats has it (FrameGatherer.h): a packet as a piece of a frame, and
// what a report says of a frame's first bytes.
TFramePiece Vp8Piece(TBytes payload);
std::string Vp8Words(TBytes head);

}  // namespace quorvel::inspect
