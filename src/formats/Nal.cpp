/*
 * Splits H.264 and H.265 payloads and byte streams into NAL units, and reads a few header fields
 * from them without decoding pictures. ForEachNalUnit and ForEachAnnexBUnit pass each unit to a
 * sink as a TNalUnit that views the caller's bytes. The parameter set, slice and SEI readers copy
 * the start of a unit through Unescaped into a stack buffer first, since an emulation prevention
 * byte would shift the fields after it. No state is kept between calls.
 */
#include "Nal.h"

#include <array>

namespace quorvel::inspect {

// Takes the whole unit, where Unescaped stops at a fixed buffer. The count restarts after a
// dropped 03, so 00 00 03 00 00 03 loses both and gives four zeros.
std::vector<std::uint8_t> WithoutEmulationPrevention(TBytes nal) {
  std::vector<std::uint8_t> raw;
  raw.reserve(nal.size());
  int zeros = 0;
  for (const std::uint8_t b : nal) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    raw.push_back(b);
  }
  return raw;
}

namespace {

// The raw bytes of the start of a NAL unit's payload, at most out's size of them: every
// 00 00 03 loses its 03. In place of a vector, so that nothing per unit allocates.
TBytes Unescaped(TBytes nal, std::span<std::uint8_t> out) {
  // The result is a view into out, so out must outlive it. A result as long as out may have been
  // cut there, which SeiRecoveryPoint relies on.
  std::size_t n = 0;
  int zeros = 0;
  for (const std::uint8_t b : nal) {
    if (n == out.size()) break;
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out[n++] = b;
  }
  return TBytes(out.data(), n);
}

std::size_t HeaderSize(TVideoCodec codec) { return codec == TVideoCodec::H264 ? 1 : 2; }

}  // namespace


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

// The H.265 ranges are those of known in ForEachH265; keep the two in step, or a type would pass
// one test and fail the other.
bool IsSentBy(TVideoCodec codec, int type) {
  if (codec == TVideoCodec::H265) return (type >= 0 && type <= 9) || (type >= 16 && type <= 21) || (type >= 32 && type <= 40);
  // Slices, IDR, SEI, parameter sets, delimiters and ends, filler, the extensions of
  // SVC and MVC; not the data partitions, nor the reserved types.
  return type == 1 || (type >= 5 && type <= 15) || type == 19 || type == 20;
}

namespace {

// Aggregated units: a 16-bit size before each, nothing left over.
// Aggregated units: a 16-bit size before each, nothing left over; in an MTAP, the size
// also covers the decoding order and timestamp offset before the unit (skip bytes).
bool ForEachAggregated(TByteReader& in, int headerSize, const std::function<int(TBytes)>& typeOf,
                       const std::function<void(const TNalUnit&)>& sink, std::size_t skip = 0, bool interleaved = false) {
  bool any = false;
  while (in.Left() > 0) {
    const std::uint16_t size = in.U16();
    const TBytes unit = in.Bytes(size);
    // This test has to come before subspan and typeOf: skip may not pass the end of the span, and
    // typeOf reads the header bytes unchecked. With a skip of 3, a size of 10 leaves a unit of 7
    // bytes and a size of 3 is refused.
    if (!in.Ok() || size < headerSize + skip) return false;
    const TBytes inner = unit.subspan(skip);
    const int type = typeOf(inner);
    if (type < 0) return false;
    sink({type, interleaved, inner, true});
    any = true;
  }
  return any;
}

bool ForEachH264(TBytes payload, const std::function<void(const TNalUnit&)>& sink) {
  TByteReader in(payload);
  const std::uint8_t header = in.U8();
  if (!in.Ok() || header & 0x80) return false;
  const int type = header & 0x1F;
  const auto typeOf = [](TBytes unit) { return unit[0] & 0x80 || (unit[0] & 0x1F) == 0 ? -1 : unit[0] & 0x1F; };
  if (type >= 1 && type <= 23) {
    sink({type, false, payload, true});
    return true;
  }
  if (type == 24) return ForEachAggregated(in, 1, typeOf, sink);  // STAP-A
  if (type == 25) {                                              // STAP-B: a decoding order number first
    in.Skip(2);
    return in.Ok() && ForEachAggregated(in, 1, typeOf, sink, 0, true);
  }
  if (type == 26 || type == 27) {  // MTAP16, MTAP24: a base order number, then per unit its offsets
    in.Skip(2);
    return in.Ok() && ForEachAggregated(in, 1, typeOf, sink, type == 26 ? 3 : 4, true);
  }
  if (type == 28 || type == 29) {  // FU-A, FU-B (which carries a decoding order number)
    const std::uint8_t fu = in.U8();
    const int inner = fu & 0x1F;
    if (type == 29) in.Skip(2);
    // A fragment can't be both the start and the end of its unit, nor can it carry an aggregate
    // (24 and up).
    if (!in.Ok() || inner == 0 || inner > 23 || (fu & 0xC0) == 0xC0) return false;
    // Only a start fragment reaches the sink; later ones return true with nothing handed over. The
    // type comes from the FU header, as the unit's own header is not sent: 7C 85 is type 28 with
    // the start bit and type 5.
    if (fu & 0x80) sink({inner, type == 29, in.Rest(), false});
    return true;
  }
  return false;  // 0, 30, 31: reserved
}

// Needs two bytes, which both callers make sure of. 42 01 gives type 33, layer 0 and temporal id
// 1. The temporal id is sent plus one, so 0 is invalid; units outside the base layer are refused.
int H265Type(TBytes unit) {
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
    sink({type, false, payload, true});
    return true;
  }
  if (type == 48) {  // aggregation packet
    return ForEachAggregated(in, 2, [&](TBytes unit) { const int t = H265Type(unit); return known(t) ? t : -1; }, sink);
  }
  if (type == 49) {  // fragmentation unit
    const std::uint8_t fu = in.U8();
    const int inner = fu & 0x3F;
    if (!in.Ok() || !known(inner) || (fu & 0xC0) == 0xC0) return false;
    if (fu & 0x80) sink({inner, false, in.Rest(), false});
    return true;
  }
  return false;
}

// Counted in units that depend on the chroma format, not in pixels; each reader scales them before
// subtracting.
struct TCrop {
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
};

// Where the SPS readers learn whether their reads succeeded, so a set cut short gives no size
// instead of a wrong one. The 64-bit values are bounded before the casts to int.
std::optional<TPictureSize> Checked(const TBitReader& bits, std::uint64_t width, std::uint64_t height) {
  if (!bits.Ok() || width == 0 || height == 0 || width > 65535 || height > 65535) return std::nullopt;
  return TPictureSize{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<TPictureSize> H264PictureSize(TBitReader& bits) {
  const std::uint32_t profile = bits.Bits(8);
  bits.Skip(16);  // constraint flags, level
  bits.Ue();      // seq_parameter_set_id
  std::uint32_t chromaFormat = 1;
  constexpr std::array kHighProfiles{100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u};
  bool separateColourPlanes = false;
  // Only these profiles send the chroma format, bit depths and scaling lists. For the rest
  // chromaFormat keeps its default of 1 (4:2:0), and reading the absent fields would misplace all
  // that follow.
  for (const std::uint32_t high : kHighProfiles) {
    if (profile != high) continue;
    chromaFormat = bits.Ue();
    if (chromaFormat == 3) separateColourPlanes = bits.Flag();
    bits.Ue();  // bit depths
    bits.Ue();
    bits.Skip(1);  // qpprime_y_zero_transform_bypass
    if (bits.Flag()) {
      // The lists are not used, but their length depends on their contents, so they have to be
      // walked. The first six have 16 entries, the others 64.
      for (int i = 0; i < (chromaFormat != 3 ? 8 : 12) && bits.Ok(); ++i) {
        if (!bits.Flag()) continue;
        int last = 8, next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64) && bits.Ok(); ++j) {
          // Once next is 0 the list sends no more deltas and the rest repeats last. From 8, a
          // delta of -8 gives 0 and ends it, while -10 wraps to 254.
          if (next != 0) {
            const std::int64_t delta = bits.Se();
            if (delta < -128 || delta > 127) return std::nullopt;  // delta_scale's range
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
    // cycle comes from the stream and can be huge; bits.Ok() ends the loop when the data runs out.
    for (std::uint32_t i = 0; i < cycle && bits.Ok(); ++i) bits.Se();
  }
  bits.Ue();     // max_num_ref_frames
  bits.Skip(1);  // gaps_in_frame_num_value_allowed
  const std::uint64_t widthInMbs = std::uint64_t{bits.Ue()} + 1;
  const std::uint64_t heightInMapUnits = std::uint64_t{bits.Ue()} + 1;
  const bool frameMbsOnly = bits.Flag();
  if (!frameMbsOnly) bits.Skip(1);
  bits.Skip(1);  // direct_8x8_inference
  TCrop crop;
  // A braced list evaluates its elements from left to right, so the four reads keep the order of
  // the stream.
  if (bits.Flag()) crop = {bits.Ue(), bits.Ue(), bits.Ue(), bits.Ue()};
  const std::uint32_t arrayType = separateColourPlanes ? 0 : chromaFormat;
  const std::uint64_t unitX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
  // Without frameMbsOnly a map unit covers two macroblock rows, so the height and the vertical
  // crop unit both double. For 1080 lines in 4:2:0, 68 units x 16 give 1088 and a bottom crop of 4
  // takes 2 x 4 = 8; interlaced, 34 x 32 give 1088 and a crop of 2 takes 4 x 2 = 8.
  const std::uint64_t unitY = (arrayType == 0 ? 1 : (arrayType == 1 ? 2 : 1)) * (frameMbsOnly ? 1 : 2);
  const std::uint64_t width = widthInMbs * 16, height = heightInMapUnits * 16 * (frameMbsOnly ? 1 : 2);
  const std::uint64_t cropX = unitX * (std::uint64_t{crop.left} + crop.right);
  const std::uint64_t cropY = unitY * (std::uint64_t{crop.top} + crop.bottom);
  // The values are unsigned: a crop larger than the picture would wrap to a huge size.
  if (cropX >= width || cropY >= height) return std::nullopt;
  return Checked(bits, width - cropX, height - cropY);
}

// Reads an H.265 SPS up to and including sps_seq_parameter_set_id, which it returns:
// its fields before are of a length that the sub-layers it declares decide.
std::uint32_t H265SpsId(TBitReader& bits, std::uint32_t& maxSubLayersMinus1) {
  bits.Skip(4);  // sps_video_parameter_set_id
  maxSubLayersMinus1 = bits.Bits(3);
  bits.Skip(1);   // temporal_id_nesting
  bits.Skip(96);  // general profile, tier and level
  // The flags of all sub-layers come before the data of the first, so they have to be remembered.
  // The count has 3 bits, at most 7, and fits the arrays.
  std::array<bool, 8> profilePresent{}, levelPresent{};
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = bits.Flag();
    levelPresent[i] = bits.Flag();
  }
  // If there are sub-layers, their flags are padded to eight pairs: for 2, the 4 bits read and 2 x
  // 6 = 12 skipped make 16.
  if (maxSubLayersMinus1 > 0) bits.Skip(2 * (8 - maxSubLayersMinus1));
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) bits.Skip(88);
    if (levelPresent[i]) bits.Skip(8);
  }
  return bits.Ue();
}

std::optional<TPictureSize> H265PictureSize(TBitReader& bits) {
  std::uint32_t maxSubLayersMinus1 = 0;
  H265SpsId(bits, maxSubLayersMinus1);
  const std::uint32_t chromaFormat = bits.Ue();
  if (chromaFormat == 3) bits.Skip(1);
  // Already in pixels, unlike H.264's macroblock counts.
  const std::uint64_t width = bits.Ue(), height = bits.Ue();
  TCrop crop;
  if (bits.Flag()) crop = {bits.Ue(), bits.Ue(), bits.Ue(), bits.Ue()};
  const std::uint64_t subWidth = chromaFormat == 1 || chromaFormat == 2 ? 2 : 1;
  const std::uint64_t subHeight = chromaFormat == 1 ? 2 : 1;
  const std::uint64_t cropX = subWidth * (std::uint64_t{crop.left} + crop.right);
  const std::uint64_t cropY = subHeight * (std::uint64_t{crop.top} + crop.bottom);
  if (cropX >= width || cropY >= height) return std::nullopt;
  return Checked(bits, width - cropX, height - cropY);
}

}  // namespace

void ForEachAnnexBUnit(TVideoCodec codec, TBytes stream, const std::function<void(const TNalUnit&)>& sink) {
  // Where each 00 00 01 ends; a unit runs to the next one, less the zeros before it.
  const auto next = [&](std::size_t from) {
    for (std::size_t i = from; i + 3 <= stream.size(); ++i)
      if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) return i + 3;
    return stream.size();
  };
  // Bytes before the first start code are skipped, and a stream without one gives no unit.
  for (std::size_t at = next(0); at < stream.size();) {
    const std::size_t after = next(at);
    // Steps back over the next start code; the loop below then drops extra zeros. In 00 00 01 67
    // 42 00 00 00 01 68, at is 3 and after is 9, so end goes from 6 to 5 and the unit is 67 42,
    // type 7.
    std::size_t end = after == stream.size() ? stream.size() : after - 3;
    while (end > at && stream[end - 1] == 0) --end;
    const TBytes unit = stream.subspan(at, end - at);
    // Unlike in ForEachNalUnit the header is not tested: a set forbidden bit or a reserved type
    // still reaches the sink.
    if (!unit.empty()) sink({codec == TVideoCodec::H264 ? unit[0] & 0x1F : unit[0] >> 1 & 0x3F, false, unit, true});
    at = after;
  }
}

bool ForEachNalUnit(TVideoCodec codec, TBytes payload, const std::function<void(const TNalUnit&)>& sink) {
  return codec == TVideoCodec::H264 ? ForEachH264(payload, sink) : ForEachH265(payload, sink);
}

std::optional<TPictureSize> PictureSize(TVideoCodec codec, TBytes sps) {
  const std::size_t header = HeaderSize(codec);
  if (sps.size() <= header) return std::nullopt;
  // Scaling lists make an SPS long, but never past what the table keeps of one.
  std::array<std::uint8_t, 1024> buffer;
  TBitReader bits(Unescaped(sps.subspan(header), buffer));
  return codec == TVideoCodec::H264 ? H264PictureSize(bits) : H265PictureSize(bits);
}

std::optional<std::uint32_t> ParameterSetId(TVideoCodec codec, TNalKind kind, TBytes unit) {
  const std::size_t header = HeaderSize(codec);
  if (unit.size() <= header) return std::nullopt;
  // Enough for an H.265 SPS's profile, tier and level of seven sub-layers.
  std::array<std::uint8_t, 128> buffer;
  // With seven sub-layers listed, 1 + 12 + 2 + 7 x 12 = 99 bytes come before the id.
  TBitReader bits(Unescaped(unit.subspan(header), buffer));
  std::uint32_t id = 0;
  switch (kind) {
    case TNalKind::VideoParameterSet: id = bits.Bits(4); break;
    case TNalKind::SequenceParameterSet:
      if (codec == TVideoCodec::H264) {
        bits.Skip(24);  // profile_idc, the constraint flags, level_idc
        id = bits.Ue();
      } else {
        std::uint32_t subLayers = 0;
        id = H265SpsId(bits, subLayers);
      }
      break;
    case TNalKind::PictureParameterSet: id = bits.Ue(); break;
    default: return std::nullopt;
  }
  return bits.Ok() ? std::optional(id) : std::nullopt;
}

TBytes Content(TVideoCodec codec, const TNalUnit& unit) {
  // The min makes a whole unit shorter than its header give empty content, where a larger offset
  // would pass the end of the span.
  return unit.whole ? unit.bytes.subspan(std::min(unit.bytes.size(), HeaderSize(codec))) : unit.bytes;
}

std::optional<TProfileTierLevel> ProfileOf(TVideoCodec codec, TBytes sps) {
  if (sps.size() <= HeaderSize(codec)) return std::nullopt;
  // H.265 reads the furthest, 1 + 1 + 10 + 1 = 13 bytes, counted after unescaping.
  std::array<std::uint8_t, 16> buffer;
  TByteReader in(Unescaped(sps.subspan(HeaderSize(codec)), buffer));
  TProfileTierLevel p;
  if (codec == TVideoCodec::H264) {
    p.profile = in.U8();
    p.constraints = in.U8();
    p.level = in.U8();
    return in.Ok() ? std::optional(p) : std::nullopt;
  }
  in.Skip(1);  // the VPS id, the sub-layers, temporal id nesting
  const std::uint8_t general = in.U8();
  p.profileSpace = general >> 6;
  p.tier = general >> 5 & 1;
  p.profile = general & 0x1F;
  in.Skip(4 + 6);  // compatibility and constraint flags
  p.level = in.U8();
  return in.Ok() ? std::optional(p) : std::nullopt;
}

std::string ProfileText(TVideoCodec codec, const TProfileTierLevel& p) {
  // H.264's level 30 gives 3.0; H.265's 123 is divided by 3 before the call, and 41 gives 4.1.
  const auto level = [](int tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); };
  if (codec == TVideoCodec::H264) {
    static constexpr std::pair<int, const char*> kProfiles[] = {
        {66, "Baseline"}, {77, "Main"}, {88, "Extended"}, {100, "High"}, {110, "High 10"}, {122, "High 4:2:2"}, {244, "High 4:4:4"}};
    std::string name = "profile_idc " + std::to_string(p.profile);
    for (const auto& [idc, known] : kProfiles)
      if (idc == p.profile) name = std::string(known) + " (" + name + ")";
    return name + ", level " + level(p.level);
  }
  static constexpr std::pair<int, const char*> kProfiles[] = {
      {1, "Main"}, {2, "Main 10"}, {3, "Main Still Picture"}, {4, "Range Extensions"}};
  std::string name = "profile-id=" + std::to_string(p.profile);
  for (const auto& [id, known] : kProfiles)
    if (id == p.profile) name = std::string(known) + " (" + name + ")";
  if (p.profileSpace != 0) name += " in profile space " + std::to_string(p.profileSpace);
  // level-id is 30 times the level: 93 is 3.1.
  return name + ", " + (p.tier ? "High" : "Main") + " tier, level " + level(p.level / 3) + " (level-id=" +
         std::to_string(p.level) + ")";
}

bool SliceHeaderReads(TVideoCodec codec, int type, TBytes content) {
  std::array<std::uint8_t, 16> buffer;
  TBitReader bits(Unescaped(content, buffer));
  if (codec == TVideoCodec::H264) {
    if (type != 1 && type != 5) return false;
    bits.Ue();  // first_mb_in_slice
    // Values 5 to 9 stand for the same types as 0 to 4, hence the % 5 below: 7 counts as I, like
    // 2.
    const std::uint32_t sliceType = bits.Ue();
    const std::uint32_t pps = bits.Ue();
    // An IDR picture holds only I and SI slices.
    return bits.Ok() && sliceType <= 9 && pps <= 255 && (type != 5 || sliceType % 5 == 2 || sliceType % 5 == 4);
  }
  if (type > 21 || (type > 9 && type < 16)) return false;
  bits.Skip(1);                   // first_slice_segment_in_pic_flag
  // Types 0 to 9 don't have this flag; skipping it for them would shift the PPS id by one bit.
  if (type >= 16) bits.Skip(1);   // no_output_of_prior_pics_flag
  const std::uint32_t pps = bits.Ue();
  return bits.Ok() && pps <= 63;
}

std::optional<bool> SeiRecoveryPoint(TVideoCodec codec, int type, TBytes content) {
  if (type != (codec == TVideoCodec::H264 ? 6 : 39) || content.empty()) return std::nullopt;
  std::array<std::uint8_t, 64> buffer;
  const TBytes raw = Unescaped(content, buffer);
  // With a full buffer the data may end only because the copy did, so running out returns what was
  // found so far. With a shorter one, running out means a malformed unit and gives nullopt.
  const bool cut = raw.size() == buffer.size();  // a longer unit: what was read must fit
  TByteReader in(raw);
  // sei_message()s, each payload type and size a run of 0xFF bytes and a last one, up to
  // the trailing bits.
  bool recovery = false;
  while (in.Left() > 0) {
    // The proper end of a unit that fits: 06 01 C0 80 reads type 6 and size 1, skips C0 and
    // returns true here.
    if (in.Left() == 1 && in.Rest()[0] == 0x80) return recovery;
    std::uint32_t payloadType = 0, size = 0;
    for (std::uint8_t b = 0xFF; b == 0xFF && in.Ok();) payloadType += b = in.U8();
    for (std::uint8_t b = 0xFF; b == 0xFF && in.Ok();) size += b = in.U8();
    // Noted before the size test, so that a recovery point whose body lies beyond the copy still
    // counts.
    recovery = recovery || payloadType == 6;
    if (in.Ok() && size > in.Left()) return cut ? std::optional(recovery) : std::nullopt;
    in.Skip(size);
    if (!in.Ok()) return cut ? std::optional(recovery) : std::nullopt;
  }
  return cut ? std::optional(recovery) : std::nullopt;
}

}  // namespace quorvel::inspect
