// RTP headers, NAL units in H.264 and H.265 payloads and SPS picture sizes, from small
// hand-made packets and parameter sets that x264 and x265 wrote.

#include <gtest/gtest.h>

#include <vector>

#include "inspect/Nal.h"
#include "inspect/Rtp.h"

namespace quorvel::inspect {
namespace {

using TPacket = std::vector<std::uint8_t>;

// Version 2, payload type 96, sequence 0x1234, timestamp 0x01020304, SSRC 0xAABBCCDD.
TPacket Rtp(std::uint8_t first, std::initializer_list<std::uint8_t> tail) {
  // These 12 bytes are the whole fixed header; first alone sets the version, padding, extension
  // and CSRC count, and the tail decides whether what it announces really arrived.
  TPacket p{first, 0x80 | 96, 0x12, 0x34, 1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD};
  for (const std::uint8_t b : tail) p.push_back(b);
  return p;
}

TEST(ParseRtp, reads_the_header_and_refuses_lengths_past_the_end) {
  const struct {
    const char* name;
    TPacket packet;
    bool valid;
    // Bytes left once CSRCs, extension and padding are taken off; unread for refused packets. With
    // 0xA0 and the tail 65 01 00 02, the last byte counts itself among the padding, so 4 - 2 = 2
    // remain.
    std::size_t payload;
  } cases[] = {
      {"plain, marker set", Rtp(0x80, {0x65, 1, 2}), true, 3},
      {"shorter than a header", {0x80, 96, 0, 1, 0, 0, 0}, false, 0},
      {"version 1", Rtp(0x40, {0x65}), false, 0},
      {"one CSRC", Rtp(0x81, {9, 9, 9, 9, 0x65}), true, 1},
      {"two CSRCs, one arrived", Rtp(0x82, {9, 9, 9, 9}), false, 0},
      {"extension of one word", Rtp(0x90, {0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 0x65, 1}), true, 2},
      {"extension longer than the packet", Rtp(0x90, {0xBE, 0xDE, 0, 9, 7, 7}), false, 0},
      {"padding of two", Rtp(0xA0, {0x65, 1, 0, 2}), true, 2},
      {"padding of zero", Rtp(0xA0, {0x65, 0}), false, 0},
      {"padding past the payload", Rtp(0xA0, {0x65, 9}), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packet = ParseRtp(c.packet);
    ASSERT_EQ(packet.has_value(), c.valid);
    if (!packet) continue;
    // Holds for each accepted case because Rtp sets the marker bit throughout; the one packet
    // written without it is too short to get here.
    EXPECT_TRUE(packet->marker);
    EXPECT_EQ(packet->payloadType, 96);
    EXPECT_EQ(packet->sequence, 0x1234);
    EXPECT_EQ(packet->timestamp, 0x01020304u);
    EXPECT_EQ(packet->ssrc, 0xAABBCCDDu);
    EXPECT_EQ(packet->payload.size(), c.payload);
  }
}

// Types come in the order the callback sees them, and those gathered before a fault are kept: a
// STAP-A whose second length overruns gives {7} with valid false.
std::vector<int> Types(TVideoCodec codec, const TPacket& payload, bool& valid) {
  std::vector<int> types;
  valid = ForEachNalUnit(codec, payload, [&](const TNalUnit& unit) { types.push_back(unit.type); });
  return types;
}

// H.264 keeps the type in the low five bits, so 0x65 is 5; H.265 keeps it in the six bits after
// the top one, so 0x40 is 32. A fragment names its unit's type in the fragment header instead:
// 0x85 is the start bit plus 5, 0x93 the start bit plus 19.
TEST(ForEachNalUnit, finds_units_in_single_aggregated_and_fragmented_payloads) {
  const struct {
    const char* name;
    TVideoCodec codec;
    TPacket payload;
    bool valid;
    // Empty does not imply invalid: a middle fragment is well formed yet starts no unit.
    std::vector<int> types;
  } cases[] = {
      {"H.264 IDR", TVideoCodec::H264, {0x65, 0x88}, true, {5}},
      {"H.264 STAP-A: SPS and PPS", TVideoCodec::H264, {0x18, 0, 2, 0x67, 0x42, 0, 2, 0x68, 0xCE}, true, {7, 8}},
      {"H.264 STAP-A, a length past the end", TVideoCodec::H264, {0x18, 0, 2, 0x67, 0x42, 0, 9, 0x68}, false, {7}},
      {"H.264 FU-A start of an IDR", TVideoCodec::H264, {0x7C, 0x85, 0x88}, true, {5}},
      {"H.264 FU-A middle: no new unit", TVideoCodec::H264, {0x7C, 0x05, 0x88}, true, {}},
      {"H.264 forbidden bit", TVideoCodec::H264, {0xE5, 0x88}, false, {}},
      {"H.264 FU-A start and end at once", TVideoCodec::H264, {0x7C, 0xC5}, false, {}},
      {"H.265 VPS", TVideoCodec::H265, {0x40, 0x01, 0x0C}, true, {32}},
      {"H.265 AP: SPS and PPS", TVideoCodec::H265, {0x60, 0x01, 0, 3, 0x42, 0x01, 1, 0, 2, 0x44, 0x01}, true, {33, 34}},
      {"H.265 AP, a unit shorter than its header", TVideoCodec::H265, {0x60, 0x01, 0, 1, 0x42}, false, {}},
      {"H.265 FU start of an IDR", TVideoCodec::H265, {0x62, 0x01, 0x93, 0xAF}, true, {19}},
      {"H.265 temporal id 0 is not H.265", TVideoCodec::H265, {0x40, 0x00, 0x0C}, false, {}},
      {"an H.264 SPS read as H.265", TVideoCodec::H265, {0x67, 0x42, 0x00}, false, {}},
      {"empty", TVideoCodec::H265, {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool valid = false;
    // Has to run before the next check, since Types is what fills valid.
    EXPECT_EQ(Types(c.codec, c.payload, valid), c.types);
    EXPECT_EQ(valid, c.valid);
  }
}

TEST(PictureSize, reads_the_cropped_size_from_sequence_parameter_sets) {
  // 330 x 250 is not a whole number of blocks: both encoders crop.
  const TPacket h264High{0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x50, 0x87, 0x92, 0x4c, 0x04, 0x40,
                         0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0c, 0x83, 0xc5, 0x0a, 0x65, 0x80};
  // The 00 00 03 runs hold emulation prevention bytes; here they precede the sizes, so leaving the
  // 03s in would shift every later field.
  const TPacket h265Main{0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00,
                         0x03, 0x00, 0x3c, 0xa0, 0x0a, 0x88, 0x04, 0x07, 0x24, 0x99, 0x65, 0x66, 0x92, 0x4c, 0xaf,
                         0x01, 0x68, 0x08, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x40};
  // Cropping is counted in chroma units: this 4:4:4 set stores 6 where the 4:2:0 one above stores
  // 3, each worth two samples. Both take 336 x 256 down to 330 x 250.
  const TPacket h265Rext444{0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9e, 0x08, 0x00, 0x00, 0x03, 0x00,
                            0x00, 0x3c, 0x90, 0x01, 0x51, 0x00, 0x80, 0xe7, 0x9f, 0x2c, 0xac, 0xd2, 0x49, 0x95, 0xe0,
                            0x2d, 0xc0, 0x80, 0x80, 0x01, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x19, 0x08};
  for (const auto& [codec, sps] : {std::pair{TVideoCodec::H264, h264High}, std::pair{TVideoCodec::H265, h265Main},
                                   std::pair{TVideoCodec::H265, h265Rext444}}) {
    const auto size = PictureSize(codec, sps);
    // Ends the whole test on failure, as size is dereferenced next.
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 330);
    EXPECT_EQ(size->height, 250);
    // Cut short, a set never reads past its end (the sanitizer build watches) and,
    // cut before its sizes, gives none.
    for (std::size_t cut = 0; cut < sps.size(); ++cut) PictureSize(codec, std::span(sps).first(cut));
    // Six bytes stop short of the width in all three sets: H.265 is still in its profile fields,
    // H.264 just ahead of its size.
    EXPECT_FALSE(PictureSize(codec, std::span(sps).first(6)));
  }
}

}  // namespace
}  // namespace quorvel::inspect
