/*
 * Tests VP8 over RTP, first one payload at a time and then as key frames put together from several
 * packets. Both tests set descriptor bytes before the same two sample frames, one key and one
 * inter. ReadVp8 is held to its verdict and to what it says of a frame's start, kind and size.
 * TVp8KeyFrames is fed numbered packets and must hand on whole key frames, without descriptors,
 * while counting the broken one.
 */
#include "formats/Vp8.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::inspect {
namespace {

using TPayload = std::vector<std::uint8_t>;

TPayload Joined(TPayload a, const TPayload& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// RFC 6386 9.1: a key frame's tag (P clear, version 0, shown, a first partition's size),
// its start code, and 320x240.
const TPayload kKeyFrame{0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0, 0x00, 0xAA, 0xBB};
// The lowest bit of the first byte tells the kinds apart: set in 0x31, an inter frame, clear in
// the key frame's 0x10. An inter frame has no start code and no size.
const TPayload kInterFrame{0x31, 0x01, 0x00, 0xCC, 0xDD};

TEST(Vp8, reads_each_packets_descriptor_and_never_past_its_end) {
  // In the descriptors, 0x10 marks the start of partition 0 and 0x11 that of partition 1, which is
  // why the latter starts no frame. 0x90 adds the extension byte, whose 0x80 announces a picture
  // ID; that ID takes two bytes when its own top bit is set, so 0x81 0x23 is 0x123.
  struct {
    const char* what;
    TPayload payload;
    TFit fit;
    bool start, key;
  } cases[] = {
      {"a key frame's start, no extension", Joined({0x10}, kKeyFrame), TFit::Fits, true, true},
      {"a key frame's start, a 15-bit picture ID", Joined({0x90, 0x80, 0x81, 0x23}, kKeyFrame), TFit::Fits, true, true},
      {"a 7-bit picture ID, TL0PICIDX and KEYIDX", Joined({0x90, 0xD0, 0x05, 0x07, 0x20}, kKeyFrame), TFit::Fits, true, true},
      {"an inter frame's start", Joined({0x10}, kInterFrame), TFit::Fits, true, false},
      {"a later packet", {0x00, 0x12, 0x34}, TFit::Fits, false, false},
      {"a later partition's start", {0x11, 0x12, 0x34}, TFit::Fits, false, false},
      {"a reserved bit", Joined({0x50}, kKeyFrame), TFit::No, false, false},
      {"the extension's reserved bits", Joined({0x90, 0x01}, kKeyFrame), TFit::No, false, false},
      {"a picture ID cut short", {0x90, 0x80, 0x81}, TFit::Overruns, false, false},
      {"a descriptor and nothing after it", {0x10}, TFit::No, false, false},
      {"a key frame without its start code", Joined({0x10}, {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2B, 0x40, 0x01, 0xF0, 0x00}),
       TFit::No, false, false},
      {"a key frame cut short", Joined({0x10}, {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x40}), TFit::No, false, false},
  };
  for (const auto& c : cases) {
    TVp8Payload read;
    EXPECT_EQ(ReadVp8(c.payload, read), c.fit) << c.what;
    if (c.fit != TFit::Fits) continue;
    EXPECT_EQ(read.start, c.start) << c.what;
    EXPECT_EQ(read.keyFrame, c.key) << c.what;
    // Size is asked of key frames only, and the assertion comes before the optional is read.
    if (c.key) {
      ASSERT_TRUE(read.size) << c.what;
      EXPECT_EQ(read.size->width, 320) << c.what;
      EXPECT_EQ(read.size->height, 240) << c.what;
    }
  }
}

// A key frame in three packets is handed on as its VP8 bytes, in order; an inter frame
// is only followed; a key frame with a packet missing is none.
TEST(Vp8, rebuilds_the_key_frames_a_decoder_takes) {
  std::vector<TPayload> frames;
  TVp8KeyFrames rebuilt([&](std::uint32_t, TBytes frame) { frames.emplace_back(frame.begin(), frame.end()); });
  std::uint16_t sequence = 0;
  const auto send = [&](std::uint32_t timestamp, const TPayload& first, bool dropMiddle) {
    // The picture ID is 1 in every frame sent, so it cannot tell one frame from the next; the
    // timestamps do.
    rebuilt.Add(sequence++, timestamp, false, Joined({0x90, 0x80, 0x80, 0x01}, first));
    if (!dropMiddle) rebuilt.Add(sequence, timestamp, false, TPayload{0x80, 0x80, 0x80, 0x01, 0x11, 0x22});
    // Counted whether or not the middle packet was sent, so a drop leaves a hole: the third frame
    // goes out as 6 and 8.
    ++sequence;
    rebuilt.Add(sequence++, timestamp, true, TPayload{0x80, 0x80, 0x80, 0x01, 0x33});
  };
  send(3000, kKeyFrame, false);
  send(6000, kInterFrame, false);
  send(9000, kKeyFrame, true);
  send(12000, kKeyFrame, false);
  // Four frames went in, but the inter frame counts as neither complete nor incomplete.
  EXPECT_EQ(rebuilt.Complete(), 2);
  EXPECT_EQ(rebuilt.Incomplete(), 1);
  ASSERT_EQ(frames.size(), 2u);
  // 12, 2 and 1 bytes in sending order, with each packet's four descriptor bytes gone.
  EXPECT_EQ(frames[0], Joined(Joined(kKeyFrame, {0x11, 0x22}), {0x33}));
  EXPECT_EQ(frames[1], frames[0]);
}

}  // namespace
}  // namespace quorvel::inspect
