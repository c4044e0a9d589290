#include "Vp9.h"

namespace quorvel::inspect {
namespace {

// The uncompressed header's first fields (VP9's bitstream format, section 6.2): a frame
// whose marker is not 2, or a key frame without its sync code, is none.
TFit ReadFrameHeader(TBytes frame, TVp9Payload& out) {
  TBitReader in(frame);
  if (in.Bits(2) != 2) return TFit::No;
  out.profile = static_cast<int>(in.Bits(1) | in.Bits(1) << 1);
  if (out.profile == 3 && in.Flag()) return TFit::No;  // reserved
  if (in.Flag()) return in.Ok() ? TFit::Fits : TFit::No;  // shows a frame decoded before
  const bool inter = in.Flag();
  in.Skip(2);  // show_frame, error_resilient_mode
  if (inter) return in.Ok() ? TFit::Fits : TFit::No;
  if (in.Bits(8) != 0x49 || in.Bits(8) != 0x83 || in.Bits(8) != 0x42) return TFit::No;
  // color_config
  const bool fourFourFour = out.profile == 1 || out.profile == 3;
  if (out.profile >= 2) in.Skip(1);  // ten or twelve bits
  if (in.Bits(3) != 7) {             // not RGB: its range, and the subsampling of 1 and 3
    in.Skip(1);
    if (fourFourFour) in.Skip(2);
  }
  if (fourFourFour && in.Flag()) return TFit::No;  // reserved
  const int width = static_cast<int>(in.Bits(16)) + 1, height = static_cast<int>(in.Bits(16)) + 1;
  if (!in.Ok()) return TFit::No;
  out.keyFrame = true;
  out.size = TPictureSize{width, height};
  return TFit::Fits;
}


}  // namespace

TFit ReadVp9(TBytes payload, TVp9Payload& out) {
  out = {};
  TByteReader in(payload);
  const std::uint8_t first = in.U8();  // I P L F B E V Z
  if (!in.Ok()) return TFit::No;
  const bool predicted = first & 0x40, layers = first & 0x20, begins = first & 0x08, structure = first & 0x02;
  out.pictureIds = first & 0x80;
  out.flexible = first & 0x10;
  if (out.pictureIds && (in.U8() & 0x80)) in.Skip(1);  // 7 bits, or 15 with M
  int spatialLayer = 0;
  if (layers) {
    spatialLayer = in.U8() >> 1 & 7;     // TID U SID D
    if (!out.flexible) in.Skip(1);       // TL0PICIDX
  }
  if (out.flexible && predicted) {  // up to three P_DIFFs, N saying another follows
    int diffs = 1;
    while ((in.U8() & 1) && in.Ok())
      if (++diffs > 3) return TFit::No;
  }
  std::optional<TPictureSize> structureSize;
  if (structure) {  // N_S Y G and three reserved bits, then each layer's size and the groups of pictures
    const std::uint8_t ss = in.U8();
    if (ss & 0x07) return TFit::No;
    const int spatialLayers = (ss >> 5) + 1;
    if (ss & 0x10)
      for (int s = 0; s < spatialLayers; ++s) {
        const int width = in.U16(), height = in.U16();
        if (width && height) structureSize = TPictureSize{width, height};
      }
    if (ss & 0x08)
      for (int g = in.U8(); g > 0 && in.Ok(); --g) in.Skip(in.U8() >> 2 & 3);
  }
  if (!in.Ok()) return TFit::Overruns;
  out.vp9 = in.Rest();
  if (out.vp9.empty()) return TFit::No;
  out.start = begins && spatialLayer == 0;
  if (out.start && ReadFrameHeader(out.vp9, out) != TFit::Fits) return TFit::No;
  if (!out.size) out.size = structureSize;
  return TFit::Fits;
}

// Of a picture's first payload: its profile, whether it carries picture IDs, and its mode.
std::string Vp9Words(TBytes head) {
  // A key frame's header may run past the head: its first byte says the profile.
  TVp9Payload vp9;
  ReadVp9(head, vp9);
  if (!vp9.start) return "VP9";
  return "VP9: profile " + std::to_string(vp9.profile) + (vp9.pictureIds ? ", picture IDs" : ", no picture IDs") +
         (vp9.flexible ? ", flexible mode" : "");
}

TFramePiece Vp9Piece(TBytes payload) {
  TVp9Payload vp9;
  const TFit fit = ReadVp9(payload, vp9);
  return {fit, vp9.start, vp9.keyFrame, vp9.size, vp9.vp9};
}

TVp9KeyFrames::TVp9KeyFrames(TSink sink) : TFrameGatherer(Vp9Piece, std::move(sink)) {}

}  // namespace quorvel::inspect
