/*
 * Tests VP9 over RTP, from single payloads up to key frames rebuilt out of three packets. Sample
 * frames are joined to descriptors of several shapes, with picture IDs, layers, reference
 * differences and a scalability structure. ReadVp9 must give the right verdict on each and, where
 * it fits, the frame's start, kind and size. TVp9KeyFrames then receives a numbered run of packets
 * with one lost, and must hand on only the whole key frames.
 */
#include "formats/Vp9.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::inspect {
namespace {

using TPayload = std::vector<std::uint8_t>;

TPayload Joined(TPayload a, const TPayload& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Uncompressed headers: a profile 0 key frame (marker 2, shown, the sync code, BT.601,
// 320x240 as its sizes less one), and an inter frame; as libvpx writes them.
const TPayload kKeyFrame{0x82, 0x49, 0x83, 0x42, 0x00, 0x13, 0xF0, 0x0E, 0xF6, 0xAA};
// 0x86 differs from the key frame's 0x82 in the bit that gives the frame type: set here, for a
// frame that is no key frame.
const TPayload kInterFrame{0x86, 0x00, 0x40, 0x92};

TEST(Vp9, reads_each_packets_descriptor_and_never_past_its_end) {
  // The descriptor's first byte is a set of flags: 0x80 a picture ID, 0x40 prediction, 0x20
  // layers, 0x10 flexible mode, 0x08 a frame's start, 0x02 a scalability structure. So 0xD8 has a
  // picture ID and reference differences. A difference's lowest bit says another follows: 0x03
  // 0x04 is two, while a third 0x03 asks for a fourth, more than the format allows.
  struct {
    const char* what;
    TPayload payload;
    TFit fit;
    bool start, key;
    // Left at 0 where no size is checked. The inter frame with a scalability structure expects
    // 640, which comes from the structure's 0x02 0x80, as its frame header gives none.
    int width = 0;
  } cases[] = {
      {"a key frame's start, only B (ffmpeg's)", Joined({0x08}, kKeyFrame), TFit::Fits, true, true, 320},
      {"a 15-bit picture ID and layers, non-flexible", Joined({0xA8, 0x80, 0x01, 0x00, 0x05}, kKeyFrame), TFit::Fits,
       true, true, 320},
      {"a scalability structure of one layer and a group (GStreamer's)",
       Joined({0x0A, 0x18, 0x02, 0x80, 0x01, 0xE0, 0x01, 0x04, 0x01}, kInterFrame), TFit::Fits, true, false, 640},
      {"an inter frame's start, flexible, two reference differences", Joined({0xD8, 0x12, 0x03, 0x04}, kInterFrame),
       TFit::Fits, true, false},
      {"a later packet", {0x00, 0x12, 0x34}, TFit::Fits, false, false},
      {"a higher spatial layer's start", Joined({0x38, 0x02, 0x00}, kKeyFrame), TFit::Fits, false, false},
      {"four reference differences", Joined({0x58, 0x03, 0x03, 0x03, 0x02}, kInterFrame), TFit::No, false, false},
      {"a picture ID cut short", {0x88, 0x80}, TFit::Overruns, false, false},
      {"a scalability structure cut short", {0x0A, 0x10, 0x01, 0x40, 0x00}, TFit::Overruns, false, false},
      {"a descriptor and nothing after it", {0x08}, TFit::No, false, false},
      {"a start that is no frame header", Joined({0x08}, {0x42, 0x49, 0x83, 0x42}), TFit::No, false, false},
      {"a key frame without its sync code", Joined({0x08}, {0x82, 0x49, 0x83, 0x43, 0x00, 0x13, 0xF0, 0x0E, 0xF6}),
       TFit::No, false, false},
      {"a key frame cut short", Joined({0x08}, {0x82, 0x49, 0x83, 0x42, 0x00, 0x13}), TFit::No, false, false},
  };
  for (const auto& c : cases) {
    TVp9Payload read;
    EXPECT_EQ(ReadVp9(c.payload, read), c.fit) << c.what;
    if (c.fit != TFit::Fits) continue;
    EXPECT_EQ(read.start, c.start) << c.what;
    EXPECT_EQ(read.keyFrame, c.key) << c.what;
    // Asked by width and not by key, since a size can come without a key frame.
    if (c.width) {
      ASSERT_TRUE(read.size) << c.what;
      // The key frame's sizes begin in the middle of a byte: after the sync code and four more
      // bits come 0x013F and 0x00EF, 319 and 239, each one less than the size.
      EXPECT_EQ(read.size->width, c.width) << c.what;
      // Both sizes used are 4:3, so the height follows: 320 gives 240 and 640 gives 480.
      EXPECT_EQ(read.size->height, c.width * 3 / 4) << c.what;
    }
  }
}

// A key frame in three packets is handed on as its VP9 bytes, in order; an inter frame
// is only followed; a key frame with a packet missing is none.
TEST(Vp9, rebuilds_the_key_frames_a_decoder_takes) {
  std::vector<TPayload> frames;
  TVp9KeyFrames rebuilt([&](std::uint32_t, TBytes frame) { frames.emplace_back(frame.begin(), frame.end()); });
  std::uint16_t sequence = 0;
  const auto send = [&](std::uint32_t timestamp, const TPayload& first, bool dropMiddle) {
    // 0x88 is a picture ID and a frame's start; the middle packet has 0x80, and the last 0x84, its
    // end flag set along with the RTP marker.
    rebuilt.Add(sequence++, timestamp, false, Joined({0x88, 0x80, 0x01}, first));
    if (!dropMiddle) rebuilt.Add(sequence, timestamp, false, TPayload{0x80, 0x80, 0x01, 0x11, 0x22});
    // Moves on even when the middle packet is left out, so the loss shows as a missing number.
    ++sequence;
    rebuilt.Add(sequence++, timestamp, true, TPayload{0x84, 0x80, 0x01, 0x33});
  };
  send(3000, kKeyFrame, false);
  send(6000, kInterFrame, false);
  send(9000, kKeyFrame, true);
  send(12000, kKeyFrame, false);
  // The first and last frames; the one at 9000 is the incomplete one, and the inter frame is in
  // neither count.
  EXPECT_EQ(rebuilt.Complete(), 2);
  EXPECT_EQ(rebuilt.Incomplete(), 1);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], Joined(Joined(kKeyFrame, {0x11, 0x22}), {0x33}));
  // The frame sent after the broken one comes out whole, with no bytes left over from it.
  EXPECT_EQ(frames[1], frames[0]);
}

}  // namespace
}  // namespace quorvel::inspect
