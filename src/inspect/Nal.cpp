/*
 * Splits RTP payloads of H.264 and H.265 into NAL units and reads the picture size from a sequence
 * parameter set. ForEachNalUnit picks the codec's parser, which checks the payload's form, passes
 * units to the sink and returns false when the form is not one it accepts. PictureSize strips the
 * NAL header and the emulation prevention bytes before it reads bits, since the fields are laid
 * out without them. No state is kept between calls, so fragments are not put together.
 */
#include "Nal.h"

#include <array>

namespace quorvel::inspect {

std::vector<std::uint8_t> WithoutEmulationPrevention(TBytes nal) {
  std::vector<std::uint8_t> raw;
  raw.reserve(nal.size());
  int zeros = 0;
  for (const std::uint8_t b : nal) {
    // 00 00 03 01 becomes 00 00 01. The count restarts after a dropped 3, so in 00 00 03 00 00 03
    // both 3s go.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    raw.push_back(b);
  }
  return raw;
}

std::string_view CodecName(TVideoCodec codec) { return codec == TVideoCodec::H264 ? "H264" : "H265"; }

TNalKind KindOf(TVideoCodec codec, int type) {
  if (codec == TVideoCodec::H264) {
    switch (type) {
      case 7: return TNalKind::SequenceParameterSet;
      case 8: return TNalKind::PictureParameterSet;
      case 5: return TNalKind::KeyFrame;
      case 1: return TNalKind::Frame;
      default: return TNalKind::Other;
    }
  }
  if (type == 32) return TNalKind::VideoParameterSet;
  if (type == 33) return TNalKind::SequenceParameterSet;
  if (type == 34) return TNalKind::PictureParameterSet;
  if (type >= 16 && type <= 21) return TNalKind::KeyFrame;  // IRAP pictures
  if (type <= 9) return TNalKind::Frame;
  return TNalKind::Other;
}

// Wider than what KindOf names: a type can be one that senders use and still be of kind Other.
bool IsSentBy(TVideoCodec codec, int type) {
  if (codec == TVideoCodec::H265) return (type >= 0 && type <= 9) || (type >= 16 && type <= 21) || (type >= 32 && type <= 40);
  // Slices, IDR, SEI, parameter sets, delimiters and ends, filler, the extensions of
  // SVC and MVC; not the data partitions, nor the reserved types.
  return type == 1 || (type >= 5 && type <= 15) || type == 19 || type == 20;
}

namespace {

// Aggregated units: a 16-bit size before each, nothing left over.
bool ForEachAggregated(TByteReader& in, int headerSize, const std::function<int(TBytes)>& typeOf,
                       const std::function<void(const TNalUnit&)>& sink) {
  // Stays false for a packet with no unit in it, which therefore does not count as well-formed.
  bool any = false;
  while (in.Left() > 0) {
    const std::uint16_t size = in.U16();
    const TBytes unit = in.Bytes(size);
    // The size test comes before typeOf, which reads headerSize bytes of the unit unchecked. Units
    // ahead of a bad one have already reached the sink when this returns false.
    if (!in.Ok() || size < headerSize) return false;
    const int type = typeOf(unit);
    if (type < 0) return false;
    sink({type, unit, true});
    any = true;
  }
  return any;
}

bool ForEachH264(TBytes payload, const std::function<void(const TNalUnit&)>& sink) {
  TByteReader in(payload);
  const std::uint8_t header = in.U8();
  if (!in.Ok() || header & 0x80) return false;
  const int type = header & 0x1F;
  // A unit inside an aggregate must have the forbidden bit clear and a type other than 0; -1 makes
  // ForEachAggregated reject the packet.
  const auto typeOf = [](TBytes unit) { return unit[0] & 0x80 || (unit[0] & 0x1F) == 0 ? -1 : unit[0] & 0x1F; };
  if (type >= 1 && type <= 23) {
    sink({type, payload, true});
    return true;
  }
  if (type == 24) return ForEachAggregated(in, 1, typeOf, sink);  // STAP-A
  if (type == 28) {                                              // FU-A
    const std::uint8_t fu = in.U8();
    const int inner = fu & 0x1F;
    // The real type sits in the low five bits of the second byte. Start and end bits together are
    // refused, as a unit that fits one packet is not fragmented.
    if (!in.Ok() || inner == 0 || inner > 23 || (fu & 0xC0) == 0xC0) return false;
    // Only the first fragment is reported, marked as not whole and without a rebuilt header, so a
    // fragmented unit counts once. Later fragments are valid but silent.
    if (fu & 0x80) sink({inner, in.Rest(), false});
    return true;
  }
  return false;  // 0, STAP-B, MTAP, FU-B and the reserved types: not what senders of this stream use
}

int H265Type(TBytes unit) {
  // The header 42 01 gives type 33, layer 0 and temporal id 1. The type straddles no byte, but the
  // layer takes its top bit from the first byte and five from the second.
  const int type = unit[0] >> 1 & 0x3F;
  const int layer = (unit[0] & 1) << 5 | unit[1] >> 3;
  const int temporalId = unit[1] & 7;
  if (unit[0] & 0x80 || temporalId == 0 || layer != 0) return -1;
  return type;
}

bool ForEachH265(TBytes payload, const std::function<void(const TNalUnit&)>& sink) {
  TByteReader in(payload);
  const TBytes header = in.Bytes(2);
  if (!in.Ok()) return false;
  const int type = H265Type(header);
  const auto known = [](int t) { return (t >= 0 && t <= 9) || (t >= 16 && t <= 21) || (t >= 32 && t <= 40); };
  if (type < 0) return false;
  if (known(type)) {
    sink({type, payload, true});
    return true;
  }
  if (type == 48) {  // aggregation packet
    // An aggregate or fragment nested in an aggregate has type 48 or 49, which known refuses, so
    // the whole packet fails.
    return ForEachAggregated(in, 2, [&](TBytes unit) { const int t = H265Type(unit); return known(t) ? t : -1; }, sink);
  }
  if (type == 49) {  // fragmentation unit
    const std::uint8_t fu = in.U8();
    const int inner = fu & 0x3F;
    if (!in.Ok() || !known(inner) || (fu & 0xC0) == 0xC0) return false;
    if (fu & 0x80) sink({inner, in.Rest(), false});
    return true;
  }
  return false;
}

struct TCrop {
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
};

std::optional<TPictureSize> Checked(const TBitReader& bits, std::uint64_t width, std::uint64_t height) {
  // The readers below run on without testing each field; a set that ended early is caught here, by
  // Ok. The bounds also keep the casts to int exact.
  if (!bits.Ok() || width == 0 || height == 0 || width > 65535 || height > 65535) return std::nullopt;
  return TPictureSize{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<TPictureSize> H264PictureSize(TBitReader& bits) {
  const std::uint32_t profile = bits.Bits(8);
  bits.Skip(16);  // constraint flags, level
  bits.Ue();      // seq_parameter_set_id
  // Profiles outside the list below do not send a chroma format, and 1 (4:2:0) holds for them.
  std::uint32_t chromaFormat = 1;
  constexpr std::array kHighProfiles{100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u};
  bool separateColourPlanes = false;
  for (const std::uint32_t high : kHighProfiles) {
    if (profile != high) continue;
    chromaFormat = bits.Ue();
    if (chromaFormat == 3) separateColourPlanes = bits.Flag();
    bits.Ue();  // bit depths
    bits.Ue();
    bits.Skip(1);  // qpprime_y_zero_transform_bypass
    if (bits.Flag()) {
      // The scaling lists are of no use here but must be walked, as their length in bits is known
      // only by reading them. The first six have 16 entries, the others 64.
      for (int i = 0; i < (chromaFormat != 3 ? 8 : 12) && bits.Ok(); ++i) {
        if (!bits.Flag()) continue;
        int last = 8, next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64) && bits.Ok(); ++j) {
          if (next != 0) {
            const std::int64_t delta = bits.Se();
            if (delta < -128 || delta > 127) return std::nullopt;  // delta_scale's range
            // Adding 256 keeps the remainder from going negative. With last 8 and delta -8, next
            // is 0, and from then on the list holds no more deltas, though the loop still counts
            // its entries.
            next = static_cast<int>((last + delta + 256) % 256);
          }
          last = next == 0 ? last : next;
        }
      }
    }
  }
  bits.Ue();  // log2_max_frame_num_minus4
  const std::uint32_t pocType = bits.Ue();
  if (pocType == 0) {
    bits.Ue();
  } else if (pocType == 1) {
    bits.Skip(1);
    bits.Se();
    bits.Se();
    const std::uint32_t cycle = bits.Ue();
    // cycle comes from the stream and may be huge; the Ok test ends the loop when the bits run
    // out.
    for (std::uint32_t i = 0; i < cycle && bits.Ok(); ++i) bits.Se();
  }
  bits.Ue();     // max_num_ref_frames
  bits.Skip(1);  // gaps_in_frame_num_value_allowed
  // Widened before the 1 is added, so the largest 32-bit value does not wrap to 0.
  const std::uint64_t widthInMbs = std::uint64_t{bits.Ue()} + 1;
  const std::uint64_t heightInMapUnits = std::uint64_t{bits.Ue()} + 1;
  const bool frameMbsOnly = bits.Flag();
  if (!frameMbsOnly) bits.Skip(1);
  bits.Skip(1);  // direct_8x8_inference
  TCrop crop;
  // Braces evaluate left to right, so the four reads follow the order of the stream: left, right,
  // top, bottom.
  if (bits.Flag()) crop = {bits.Ue(), bits.Ue(), bits.Ue(), bits.Ue()};
  const std::uint32_t arrayType = separateColourPlanes ? 0 : chromaFormat;
  const std::uint64_t unitX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
  // Cropping counts in chroma samples, and in pairs of rows when fields are allowed. For 4:2:0
  // frames of 120 by 68 macroblocks, 1920x1088, a bottom crop of 4 takes off 8 rows and leaves
  // 1080.
  const std::uint64_t unitY = (arrayType == 0 ? 1 : (arrayType == 1 ? 2 : 1)) * (frameMbsOnly ? 1 : 2);
  const std::uint64_t width = widthInMbs * 16, height = heightInMapUnits * 16 * (frameMbsOnly ? 1 : 2);
  const std::uint64_t cropX = unitX * (std::uint64_t{crop.left} + crop.right);
  const std::uint64_t cropY = unitY * (std::uint64_t{crop.top} + crop.bottom);
  // The values are unsigned: a crop as large as the picture must stop here, before the subtraction
  // wraps.
  if (cropX >= width || cropY >= height) return std::nullopt;
  return Checked(bits, width - cropX, height - cropY);
}

std::optional<TPictureSize> H265PictureSize(TBitReader& bits) {
  bits.Skip(4);  // sps_video_parameter_set_id
  const std::uint32_t maxSubLayersMinus1 = bits.Bits(3);
  bits.Skip(1);   // temporal_id_nesting
  bits.Skip(96);  // general profile, tier and level
  std::array<bool, 8> profilePresent{}, levelPresent{};
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = bits.Flag();
    levelPresent[i] = bits.Flag();
  }
  // The flags are padded to eight pairs once there is a sub-layer: with a value of 2, two pairs
  // were read and 12 bits remain.
  if (maxSubLayersMinus1 > 0) bits.Skip(2 * (8 - maxSubLayersMinus1));
  // The flags of all sub-layers precede their data, hence the two arrays and a second loop.
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) bits.Skip(88);
    if (levelPresent[i]) bits.Skip(8);
  }
  bits.Ue();  // sps_seq_parameter_set_id
  const std::uint32_t chromaFormat = bits.Ue();
  if (chromaFormat == 3) bits.Skip(1);
  const std::uint64_t width = bits.Ue(), height = bits.Ue();
  TCrop crop;
  if (bits.Flag()) crop = {bits.Ue(), bits.Ue(), bits.Ue(), bits.Ue()};
  // H.265 gives its size in luma samples, so only the crop needs scaling: by 2 across for 4:2:0
  // and 4:2:2, and by 2 down for 4:2:0 alone.
  const std::uint64_t subWidth = chromaFormat == 1 || chromaFormat == 2 ? 2 : 1;
  const std::uint64_t subHeight = chromaFormat == 1 ? 2 : 1;
  const std::uint64_t cropX = subWidth * (std::uint64_t{crop.left} + crop.right);
  const std::uint64_t cropY = subHeight * (std::uint64_t{crop.top} + crop.bottom);
  if (cropX >= width || cropY >= height) return std::nullopt;
  return Checked(bits, width - cropX, height - cropY);
}

}  // namespace

bool ForEachNalUnit(TVideoCodec codec, TBytes payload, const std::function<void(const TNalUnit&)>& sink) {
  return codec == TVideoCodec::H264 ? ForEachH264(payload, sink) : ForEachH265(payload, sink);
}

std::optional<TPictureSize> PictureSize(TVideoCodec codec, TBytes sps) {
  const std::size_t header = codec == TVideoCodec::H264 ? 1 : 2;
  // A set of nothing but its header has no fields to read.
  if (sps.size() <= header) return std::nullopt;
  const std::vector<std::uint8_t> raw = WithoutEmulationPrevention(sps.subspan(header));
  TBitReader bits(raw);
  return codec == TVideoCodec::H264 ? H264PictureSize(bits) : H265PictureSize(bits);
}

}  // namespace quorvel::inspect
