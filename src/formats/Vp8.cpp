#include "Vp8.h"

namespace quorvel::inspect {

TFit ReadVp8(TBytes payload, TVp8Payload& out) {
  TByteReader in(payload);
  const std::uint8_t first = in.U8();
  if (!in.Ok() || (first & 0x48) != 0) return TFit::No;  // the two reserved bits
  out = {};
  if (first & 0x80) {  // X: the extension
    const std::uint8_t extension = in.U8();
    if ((extension & 0x0F) != 0) return TFit::No;
    if (extension & 0x80) {  // I: a picture ID of 7 bits, or of 15 with M
      if (in.U8() & 0x80) in.Skip(1);
    }
    if (extension & 0x40) in.Skip(1);           // L: TL0PICIDX
    if (extension & 0x30) in.Skip(1);           // T or K: TID, Y, KEYIDX
    if (!in.Ok()) return TFit::Overruns;
  }
  out.vp8 = in.Rest();
  if (out.vp8.empty()) return TFit::No;
  out.start = (first & 0x10) != 0 && (first & 0x07) == 0;
  if (!out.start) return TFit::Fits;
  // The frame tag: P (0 for a key frame), version, show_frame, the first partition's size.
  TByteReader frame(out.vp8);
  const std::uint8_t tag = frame.U8();
  frame.Skip(2);
  out.version = tag >> 1 & 7;
  if (!frame.Ok() || out.version > 3) return TFit::No;
  if (tag & 1) return TFit::Fits;
  // RFC 6386 9.1: the start code, then 14 bits of width and of height, little-endian, each
  // with 2 bits of scaling above them.
  if (frame.U8() != 0x9D || frame.U8() != 0x01 || frame.U8() != 0x2A) return TFit::No;
  const int width = frame.U8() | (frame.U8() & 0x3F) << 8;
  const int height = frame.U8() | (frame.U8() & 0x3F) << 8;
  if (!frame.Ok() || width == 0 || height == 0) return TFit::No;
  out.keyFrame = true;
  out.size = TPictureSize{width, height};
  return TFit::Fits;
}

// Of a frame's first payload: whether it carries picture IDs, and its frame tag's version.
std::string Vp8Words(TBytes head) {
  TVp8Payload vp8;
  if (head.empty() || ReadVp8(head, vp8) != TFit::Fits) return "VP8";
  const bool pictureIds = (head[0] & 0x80) && head.size() > 1 && (head[1] & 0x80);
  return "VP8: version " + std::to_string(vp8.version) + (pictureIds ? ", picture IDs" : ", no picture IDs");
}

TFramePiece Vp8Piece(TBytes payload) {
  TVp8Payload vp8;
  const TFit fit = ReadVp8(payload, vp8);
  return {fit, vp8.start, vp8.keyFrame, vp8.size, vp8.vp8};
}

TVp8KeyFrames::TVp8KeyFrames(TSink sink) : TFrameGatherer(Vp8Piece, std::move(sink)) {}

}  // namespace quorvel::inspect
