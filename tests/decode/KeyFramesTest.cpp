// The decoder's thread and its bounds, on a real key frame: x264's 48x32 test pattern
// (ffmpeg -f lavfi -i testsrc=size=48x32 -frames:v 1 -c:v libx264 -pix_fmt yuv420p
// -preset ultrafast -qp 40 -bsf:v filter_units=remove_types=6), as a camera packetizes
// it, whole and as the network and forgers damage it. Under AddressSanitizer and UBSan
// too; a build without the decoder's libraries says so and decodes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "decode/Image.h"
#include "decode/KeyFrames.h"
#include "decode/PictureHealth.h"
#include "packet/ByteBudget.h"

namespace quorvel::decode {
namespace {

using TBytesVector = std::vector<std::uint8_t>;
using inspect::TVideoCodec;

// The camera's stream, as H.264.
const std::pair<std::uint32_t, TVideoCodec> kCamera{0x51C0FFEE, TVideoCodec::H264};

// SPS, PPS and the IDR slice, as Annex B.
const TBytesVector kKeyFrame{
    0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x0A, 0xDA, 0x35, 0xB0, 0x11, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00,
    0x00, 0x03, 0x00, 0x32, 0x0F, 0x12, 0x26, 0xA0, 0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x03, 0x9C, 0x80, 0x00,
    0x00, 0x01, 0x65, 0x88, 0x84, 0x3A, 0x0C, 0x60, 0x01, 0x76, 0xA7, 0x04, 0xA0, 0xB7, 0x29, 0x16, 0xCB, 0xD1,
    0x02, 0xC4, 0x24, 0x46, 0x6C, 0x22, 0xCD, 0x98, 0xF5, 0xFD, 0x3C, 0x03, 0x73, 0x2D, 0xEC, 0x37, 0x97, 0xA4,
    0x02, 0x55, 0xB9, 0xFE, 0x1A, 0x0C, 0xD0, 0x60, 0x35, 0x9A, 0x06, 0x62, 0x39, 0x16, 0xDC, 0x79, 0x60, 0x01,
    0x9B, 0xAF, 0x8C, 0xCB, 0x7F, 0xC8, 0x58, 0x91, 0x85, 0xD8, 0x44, 0xC5, 0x70, 0x40, 0x83, 0xB0, 0x18, 0xC0,
    0xE0, 0x10, 0x00, 0xAA, 0x40, 0x24, 0xB1, 0x89, 0x2C, 0x62, 0x4B, 0x11, 0x25, 0x81, 0x25, 0x88, 0x92, 0xC6,
    0x24, 0xB1, 0x12, 0x58, 0x07, 0x00, 0x01, 0x01, 0x00, 0x05, 0x89, 0x00, 0x01, 0x00, 0xDE, 0x7B, 0x8B, 0x6E,
    0x2F, 0xB8, 0xB6, 0xE1, 0x12, 0x15, 0xC0, 0xF3, 0x15, 0xC0, 0xF2, 0x15, 0xC0, 0xF3, 0x15, 0xC0, 0xC6, 0x00,
    0x7F, 0x0A, 0xE8, 0x72, 0x80, 0x89, 0x85, 0x1B, 0x4F, 0x60, 0xB1, 0xC2, 0x47, 0x78, 0x58, 0xC2, 0x48, 0x6D,
    0x2F, 0xC0, 0x99, 0x4D, 0x1A, 0x35, 0xDD, 0xF7, 0xCB, 0x10, 0x60, 0x04, 0x1A, 0x06, 0x1C, 0x00, 0x04, 0x02,
    0x8D, 0xA7, 0xCC, 0x08, 0xAF, 0x2C, 0x2F, 0xB8, 0x01, 0xAF, 0x15, 0x6E, 0xA1, 0x43, 0x5A, 0x2F, 0xCE, 0x6C,
    0xE1, 0x61, 0x07, 0x60, 0x89, 0x0A, 0xE0, 0x59, 0xC0, 0x09, 0xE0, 0x54, 0xB8, 0x85, 0x54, 0xD7, 0xDB, 0xC0,
    0x04, 0x61, 0xAF, 0xAB, 0xB7, 0xDF, 0xDC, 0x80, 0x92, 0x5C, 0x06, 0x54, 0xB0, 0x48, 0x88, 0x89, 0x9B, 0x95,
    0x08, 0x3C, 0x4C, 0xCB, 0xD3, 0x8C, 0xB0, 0x90, 0x09, 0x03, 0x84, 0x09, 0x58, 0xDC, 0x22, 0x04, 0x92, 0x08,
    0x99, 0x01, 0xD1, 0xEE, 0x01, 0x18, 0x89, 0x2E, 0x5C, 0x03, 0xBB, 0xF7, 0xA2, 0x43, 0x02, 0x00, 0xB3, 0x80,
    0x1B, 0x00, 0x4F, 0xB8, 0x79, 0x2A, 0x17, 0xD6, 0xFF, 0x10, 0x2C, 0x48, 0x65, 0x7B, 0x03, 0xC8, 0xA5, 0xA9,
    0x58, 0x27, 0x65, 0x95, 0x4E, 0x58, 0x40, 0x00, 0x53, 0x82, 0xD0, 0x50, 0x54, 0x5F, 0x54, 0x83, 0xE3, 0x0E,
    0x08, 0x49, 0x5F, 0x6F, 0x74, 0x0F, 0xE0, 0xC8, 0xC7, 0x18, 0xF0, 0x2C, 0xE0, 0x01, 0x5C, 0x3D, 0x8F, 0xC1,
    0x10, 0x6D, 0x2A, 0xAE, 0xF7, 0xE0, 0x02, 0x36, 0xFF, 0x95, 0xB3, 0xDD, 0xCA, 0xAE, 0x59, 0x2B, 0xC2, 0x85,
    0x88, 0x16, 0xCC, 0xC3, 0xB4, 0x42, 0x63, 0x96, 0x10, 0x22, 0xF3, 0x80, 0x94, 0xB8, 0x9C, 0x98, 0x14, 0xB5,
    0x42, 0x24, 0xDC, 0x12, 0x3F, 0xA7, 0xCC, 0x81, 0x1F, 0x86, 0x82, 0x3D, 0xC4, 0x5E, 0x20};

// The units of an Annex B stream, after three- and four-byte start codes.
std::vector<TBytesVector> Units(const TBytesVector& annexB) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= annexB.size(); ++i)
    if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) starts.push_back(i + 3);
  std::vector<TBytesVector> units;
  for (std::size_t n = 0; n < starts.size(); ++n) {
    std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : annexB.size();
    while (end > starts[n] && annexB[end - 1] == 0) --end;  // a four-byte start code's first zero
    units.emplace_back(annexB.begin() + static_cast<long>(starts[n]), annexB.begin() + static_cast<long>(end));
  }
  return units;
}

struct TPacket {
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0, ssrc = 0;
  bool marker = false;
  TBytesVector payload;
  TBytesVector Datagram() const {
    TBytesVector d{0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96), static_cast<std::uint8_t>(sequence >> 8),
                   static_cast<std::uint8_t>(sequence)};
    for (const std::uint32_t v : {timestamp, ssrc})
      for (int i = 24; i >= 0; i -= 8) d.push_back(static_cast<std::uint8_t>(v >> i));
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
  }
};

// A camera's key frames, one a second: the sets in a STAP-A, the slice in FU-A
// fragments of 64 bytes.
std::vector<TPacket> Camera(int keyFrames, std::uint32_t ssrc = 0x51C0FFEE) {
  const auto units = Units(kKeyFrame);
  std::vector<TPacket> packets;
  std::uint16_t sequence = 1;
  for (int k = 0; k < keyFrames; ++k) {
    const std::uint32_t timestamp = 90000u * static_cast<std::uint32_t>(k);
    TBytesVector stap{0x78};
    for (std::size_t u = 0; u + 1 < units.size(); ++u) {
      stap.push_back(static_cast<std::uint8_t>(units[u].size() >> 8));
      stap.push_back(static_cast<std::uint8_t>(units[u].size()));
      stap.insert(stap.end(), units[u].begin(), units[u].end());
    }
    packets.push_back({sequence++, timestamp, ssrc, false, stap});
    const TBytesVector& slice = units.back();
    for (std::size_t at = 1; at < slice.size(); at += 64) {
      const bool first = at == 1, last = at + 64 >= slice.size();
      TBytesVector fu{static_cast<std::uint8_t>((slice[0] & 0xE0) | 28),
                      static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (slice[0] & 0x1F))};
      fu.insert(fu.end(), slice.begin() + static_cast<long>(at), slice.begin() + static_cast<long>(std::min(slice.size(), at + 64)));
      packets.push_back({sequence++, timestamp, ssrc, last, fu});
    }
  }
  return packets;
}

// The packets through the decoder's thread, one second of arrival for each timestamp;
// what it made of the stream.
inspect::TDecoding Decode(const std::vector<TPacket>& packets, std::shared_ptr<const TPicture>* picture = nullptr) {
  TKeyFrames keyFrames({TPortStream{TVideoCodec::H264, 96}}, {.pictureWidth = 32});
  std::uint32_t second = 0;
  for (const TPacket& p : packets) {
    // Each second's key frame decoded before the next comes, as at a camera's pace: else
    // the newer takes the waiting one's place.
    if (p.timestamp / 90000 != second) keyFrames.Finish(5);
    second = p.timestamp / 90000;
    keyFrames.Add(0, p.Datagram(), p.timestamp / 90000.0);
  }
  keyFrames.Finish(5);
  if (picture) *picture = keyFrames.Picture(0, 0x51C0FFEE, TVideoCodec::H264).picture;
  return keyFrames.Decoded(0);
}

TEST(KeyFrames, decodes_whole_key_frames_and_never_those_the_network_damaged) {
  if (!HaveDecoder()) {
    const inspect::TDecoding decoding = Decode(Camera(3));
    EXPECT_FALSE(decoding.decoder);
    EXPECT_TRUE(decoding.streams.empty());
    return;
  }
  std::shared_ptr<const TPicture> picture;
  const inspect::TDecoding whole = Decode(Camera(3), &picture);
  ASSERT_EQ(whole.streams.count(kCamera), 1u);
  const inspect::TDecoded& decoded = whole.streams.at(kCamera);
  // The first key frame is measured, the two after it decoded.
  EXPECT_EQ(decoded.offered, 2);
  EXPECT_EQ(decoded.decoded, 2);
  ASSERT_TRUE(decoded.size);
  EXPECT_EQ(decoded.size->width, 48);
  EXPECT_EQ(decoded.size->height, 32);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 32);  // within 32 by 32, in proportion
  EXPECT_EQ(picture->height, 21);
  EXPECT_EQ(Png(*picture).substr(1, 3), "PNG");
  EXPECT_EQ(Jpeg(*picture).substr(0, 2), "\xFF\xD8");

  std::vector<TPacket> lost = Camera(3), reordered = Camera(3), noisy = Camera(3), cut = Camera(3);
  std::erase_if(lost, [](const TPacket& p) { return p.sequence % 7 == 3; });  // a fragment of each
  for (std::size_t i = 2; i + 1 < reordered.size(); i += 9) std::swap(reordered[i], reordered[i + 1]);
  for (TPacket& p : noisy)
    if (p.payload[0] == 0x7C)
      for (std::size_t i = 2; i < p.payload.size(); i += 3) p.payload[i] ^= 0x5A;
  for (TPacket& p : cut)
    if (p.marker) p.payload.resize(3);
  const struct {
    const char* what;
    const std::vector<TPacket>& packets;
    bool anyDecoded;
  } cases[] = {
      {"a fragment of each key frame lost", lost, false},
      {"fragments out of order", reordered, false},
      {"the slice's bytes corrupted", noisy, false},
      {"the last fragments cut short", cut, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const inspect::TDecoding decoding = Decode(c.packets);
    const auto found = decoding.streams.find(kCamera);
    const inspect::TDecoded d = found == decoding.streams.end() ? inspect::TDecoded{} : found->second;
    EXPECT_EQ(d.decoded > 0, c.anyDecoded);
    if (d.offered > d.decoded) {
      EXPECT_FALSE(d.refusal.empty());
    }
  }
}

TEST(KeyFrames, a_flood_of_forged_streams_keeps_a_few_and_the_real_one) {
  std::vector<TPacket> packets;
  const std::vector<TPacket> camera = Camera(4);
  std::uint32_t forged = 1;
  for (const TPacket& p : camera) {
    packets.push_back(p);
    // Each a key frame of its own, whole in one packet: ten for each of the camera's.
    for (int i = 0; i < 10; ++i)
      packets.push_back({1, p.timestamp, forged++, true, {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF}});
  }
  const inspect::TDecoding decoding = Decode(packets);
  EXPECT_LE(decoding.streams.size(), TKeyFrames::kStreamsPerPort);
  if (HaveDecoder()) {
    ASSERT_EQ(decoding.streams.count(kCamera), 1u);
    EXPECT_GE(decoding.streams.at(kCamera).decoded, 2);
  }
}

}  // namespace
}  // namespace quorvel::decode

namespace quorvel::decode {
namespace {

// Forged streams on two ports, each a small key frame and then one of 7.5 MiB, all
// under way at once: the key-frame buffers of the process stay within their one budget,
// and give their room back once the units are through.
TEST(KeyFrames, forged_large_key_frames_stay_within_the_budget_and_give_it_back) {
  constexpr std::size_t kPorts = 2, kStreams = TKeyFrames::kStreamsPerPort, kFragment = 1400;
  constexpr std::size_t kLarge = 7'500'000;
  inspect::TByteBudget& budget = inspect::KeyFrameBudget();
  const std::size_t before = budget.Used();
  std::size_t most = 0;
  {
    TKeyFrames keyFrames(std::vector<TPortStream>(kPorts, TPortStream{TVideoCodec::H264, 96}), {.pictureWidth = 32});
    const auto add = [&](std::size_t port, const TPacket& p) {
      keyFrames.Add(port, p.Datagram(), p.timestamp / 90000.0);
      most = std::max(most, budget.Used());
    };
    const auto ssrc = [](std::size_t port, std::size_t s) { return static_cast<std::uint32_t>(0xF0000000 + port * 100 + s); };
    // A small key frame each, measured, so that the next one is gathered.
    for (std::size_t port = 0; port < kPorts; ++port)
      for (std::size_t s = 0; s < kStreams; ++s)
        for (TPacket p : Camera(1, ssrc(port, s))) add(port, p);
    // Then the large ones, a fragment of each stream in turn.
    const TBytesVector filler(kFragment, 0x5A);
    for (std::size_t f = 0; f * kFragment < kLarge; ++f) {
      const bool first = f == 0, last = (f + 1) * kFragment >= kLarge;
      TBytesVector fu{0x7C, static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | 5)};
      fu.insert(fu.end(), filler.begin(), filler.end());
      for (std::size_t port = 0; port < kPorts; ++port)
        for (std::size_t s = 0; s < kStreams; ++s)
          add(port, {static_cast<std::uint16_t>(2 + f), 90000 * 2, ssrc(port, s), last, fu});
    }
    keyFrames.Finish(30);
    EXPECT_LE(budget.Used() - before, kPorts * kStreams * 2 * (16 << 10)) << "the room given back";
  }
  EXPECT_LE(most, budget.Limit());
  // Without a decoder (the Windows builds) nothing is gathered at all.
  if (HaveDecoder()) {
    EXPECT_GT(most - before, std::size_t{8} << 20) << "the large units were gathered, as far as the budget went";
  }
  EXPECT_EQ(budget.Used(), before) << "all of it, once the streams are gone";
}

// A bit writer for a parameter set: bits, then Exp-Golomb numbers.
struct TBits {
  TBytesVector bytes;
  int used = 8;
  void Bit(int b) {
    if (used == 8) bytes.push_back(0), used = 0;
    bytes.back() |= static_cast<std::uint8_t>(b << (7 - used++));
  }
  void Bits(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
  void Ue(std::uint32_t v) {
    int n = 0;
    while ((v + 1) >> (n + 1)) ++n;
    Bits(0, n);
    Bits(v + 1, n + 1);
  }
};

// An H.264 sequence parameter set of a picture of that many macroblocks each way.
TBytesVector Sps(std::uint32_t widthInMacroblocks, std::uint32_t heightInMacroblocks) {
  TBits b;
  b.Bits(0x67, 8);
  b.Bits(66, 8);  // Baseline
  b.Bits(0xC0, 8);
  b.Bits(51, 8);  // level 5.1
  b.Ue(0);        // its id
  b.Ue(0);        // log2_max_frame_num_minus4
  b.Ue(2);        // pic_order_cnt_type
  b.Ue(1);        // max_num_ref_frames
  b.Bit(0);
  b.Ue(widthInMacroblocks - 1);
  b.Ue(heightInMacroblocks - 1);
  b.Bit(1);  // frame_mbs_only_flag
  b.Bit(1);
  b.Bit(0);  // no cropping
  b.Bit(0);  // no VUI
  b.Bit(1);  // the stop bit
  return b.bytes;
}

// A key frame whose sets declare 8192x8192 is not handed to the decoder: it says its
// size, past the largest decoded, and no time goes into it.
TEST(KeyFrameDecoder, refuses_a_picture_larger_than_it_decodes_before_decoding) {
  const auto units = Units(kKeyFrame);
  TBytesVector unit{0, 0, 0, 1};
  const TBytesVector sps = Sps(512, 512);
  unit.insert(unit.end(), sps.begin(), sps.end());
  for (std::size_t u = 1; u < units.size(); ++u) {
    unit.insert(unit.end(), {0, 0, 0, 1});
    unit.insert(unit.end(), units[u].begin(), units[u].end());
  }
  TKeyFrameDecoder decoder(TVideoCodec::H264);
  const TDecodeResult made = decoder.Decode(unit, 32);
  if (!HaveDecoder()) return;
  ASSERT_TRUE(made.tooLarge);
  EXPECT_EQ(made.tooLarge->width, 8192);
  EXPECT_EQ(made.tooLarge->height, 8192);
  EXPECT_FALSE(made.size);
  // One of the largest decoded is decoded as before.
  EXPECT_TRUE(decoder.Decode(kKeyFrame, 32).size);
}

// x265's 48x32 test pattern with the decoded picture's checksum in a suffix SEI
// (-x265-params qp=40:hash=1, an MD5, its version SEI removed): VPS, SPS, PPS, the IDR slice at
// byte 85, the SEI at 345. H.265's decoder conceals nothing and says nothing of a slice
// whose bytes were changed; the checksum is what tells such a picture from the sender's.
const TBytesVector kH265KeyFrame{
    0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
    0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1E, 0x95, 0x98, 0x09, 0x00, 0x00, 0x00, 0x01, 0x42, 0x01, 0x01, 0x01,
    0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1E, 0xA0, 0x62, 0x08, 0x59,
    0x65, 0x66, 0xB9, 0x32, 0xBC, 0x05, 0xA0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21,
    0x00, 0x00, 0x00, 0x01, 0x44, 0x01, 0xC1, 0x71, 0xA1, 0x12, 0x00, 0x00, 0x01, 0x28, 0x01, 0xAF, 0x0B, 0x60,
    0xC4, 0x7F, 0x60, 0x88, 0x6C, 0xC7, 0x16, 0xD3, 0x53, 0xC5, 0x8D, 0xD2, 0xE6, 0x71, 0x3C, 0x65, 0xBB, 0xCB,
    0x62, 0xD3, 0xB4, 0x18, 0x44, 0xEB, 0xF7, 0x19, 0xFC, 0x48, 0x0B, 0x0F, 0xDD, 0x7F, 0xFA, 0xC3, 0xCC, 0x0C,
    0x3A, 0x63, 0xF9, 0xA7, 0x59, 0xB5, 0x6C, 0x87, 0xCE, 0x47, 0xAD, 0x7C, 0xFB, 0x2C, 0x08, 0xF0, 0x27, 0xCD,
    0x40, 0xE7, 0xC4, 0xFC, 0x15, 0xB5, 0x9B, 0x23, 0x4F, 0x28, 0x92, 0xDC, 0x15, 0xB7, 0x5D, 0x58, 0x31, 0x87,
    0x5E, 0xCC, 0x78, 0x9E, 0x31, 0xDD, 0x68, 0x3E, 0x80, 0x57, 0x75, 0x75, 0x4A, 0xD8, 0x46, 0x2E, 0x77, 0x5A,
    0x26, 0x69, 0x0B, 0xF0, 0x87, 0x2F, 0x2D, 0x14, 0x59, 0xB6, 0x96, 0x42, 0xCA, 0xFA, 0x9D, 0x96, 0xBA, 0x43,
    0x39, 0x6B, 0xD7, 0xD4, 0x00, 0x2A, 0x84, 0x60, 0x84, 0xE1, 0x05, 0x93, 0x90, 0x9F, 0xF5, 0x6D, 0x3E, 0x59,
    0x12, 0x38, 0xCA, 0xE9, 0xDE, 0x81, 0x7E, 0x88, 0x72, 0x4D, 0xFB, 0x40, 0x8F, 0x44, 0x5C, 0x85, 0xA9, 0xCD,
    0xA1, 0xFF, 0xDA, 0x0A, 0x2C, 0x6E, 0x68, 0xD9, 0xAB, 0xD7, 0x4E, 0xEE, 0x73, 0xD5, 0x52, 0xFE, 0x4A, 0x86,
    0x62, 0x5D, 0x5B, 0xDB, 0xBF, 0x5C, 0x78, 0x12, 0xF0, 0x3F, 0x85, 0x3B, 0xC0, 0xF8, 0x0B, 0x35, 0x76, 0x56,
    0xCD, 0x3C, 0x62, 0x13, 0x0E, 0x4B, 0xFA, 0x9A, 0x2E, 0x2B, 0x21, 0xAC, 0x97, 0x5E, 0x06, 0xF3, 0xCD, 0x06,
    0x60, 0x0C, 0x5C, 0xFB, 0x24, 0xA1, 0xAE, 0xD1, 0x99, 0xAB, 0x41, 0x3C, 0x40, 0xE4, 0x01, 0x1C, 0x35, 0x98,
    0x68, 0x77, 0x32, 0xB6, 0xE1, 0x5B, 0x00, 0x24, 0xBB, 0xA1, 0xC3, 0xCF, 0xDB, 0x30, 0x6B, 0x96, 0xE9, 0xFC,
    0x7D, 0x49, 0xCC, 0x43, 0xC9, 0x79, 0x6D, 0x1C, 0xF3, 0xD8, 0x7E, 0x87, 0x33, 0xF1, 0xFE, 0x09, 0x4C, 0xCE,
    0x00, 0x00, 0x01, 0x50, 0x01, 0x84, 0x31, 0x00, 0x13, 0x1F, 0xE9, 0xA2, 0x44, 0x69, 0x79, 0x56, 0x01, 0x18,
    0x07, 0x95, 0x15, 0x61, 0xE7, 0xF3, 0xEF, 0xA8, 0x1D, 0xF3, 0xDE, 0xE3, 0xD8, 0xAD, 0x43, 0x03, 0x1B, 0x61,
    0xB0, 0xA8, 0x2A, 0x4F, 0x33, 0xC4, 0xF4, 0x2C, 0xA0, 0x2F, 0xFB, 0x0A, 0x7F, 0x61, 0xC3, 0xFD, 0x6A, 0xFD,
    0xC2, 0x52, 0x80};

// Random bytes in a slice past its header: what a damaged network or a forger leaves of
// a key frame. A picture made of them is none a receiver shows.
TEST(KeyFrameDecoder, a_key_frame_whose_slice_was_changed_is_not_decoded_in_either_codec) {
  const auto damaged = [](TBytesVector frame, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; i += 7) frame[i] ^= static_cast<std::uint8_t>(0x5A + i);
    return frame;
  };
  const struct {
    const char* what;
    TVideoCodec codec;
    TBytesVector frame;
    bool decoded;
  } cases[] = {
      {"H.264 whole", TVideoCodec::H264, kKeyFrame, true},
      {"H.264 damaged", TVideoCodec::H264, damaged(kKeyFrame, 60, kKeyFrame.size()), false},
      {"H.265 whole", TVideoCodec::H265, kH265KeyFrame, true},
      {"H.265 damaged", TVideoCodec::H265, damaged(kH265KeyFrame, 100, 340), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TKeyFrameDecoder decoder(c.codec);
    const TDecodeResult made = decoder.Decode(c.frame, 32);
    if (!HaveDecoder()) {
      EXPECT_FALSE(made.size);
      continue;
    }
    EXPECT_EQ(made.size.has_value(), c.decoded) << made.refusal;
    EXPECT_EQ(made.picture.has_value(), c.decoded);
    if (c.decoded) {
      EXPECT_EQ(made.size->width, 48);
      EXPECT_EQ(made.size->height, 32);
    } else {
      EXPECT_FALSE(made.refusal.empty());
    }
  }
}

}  // namespace
}  // namespace quorvel::decode

namespace quorvel::decode {
namespace {

// A 32x24 picture: a gradient that shifts with phase (a moving scene), with noise of
// the given amplitude, or a flat one of that level.
TPicture Scene(int phase, int noise = 0, std::uint32_t seed = 1) {
  TPicture picture{32, 24, std::vector<std::uint8_t>(32 * 24 * 3)};
  for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    const int x = static_cast<int>(i / 3 % 32);
    const int value = 40 + (x * 6 + phase * 37) % 180 + (noise > 0 ? static_cast<int>(seed >> 16) % (2 * noise + 1) - noise : 0);
    picture.rgb[i] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
  }
  return picture;
}
TPicture Flat(std::uint8_t level) { return {32, 24, std::vector<std::uint8_t>(32 * 24 * 3, level)}; }

// A picture every two seconds: what each turns, as "Frozen@since/pictures".
std::string Life(const std::vector<TPicture>& pictures) {
  TPictureHealth health(THealthRules{.freeze = 10, .noise = FromDecibels(-60), .black = 10});
  std::string said;
  const char* const kTurns[] = {"Frozen", "Moving", "Black", "Lit"};
  for (std::size_t i = 0; i < pictures.size(); ++i)
    for (const auto& change : health.Look(pictures[i], 2.0 * static_cast<double>(i)))
      said += std::string(kTurns[static_cast<int>(change.turn)]) + "@" + std::to_string(static_cast<int>(change.since)) + "/" +
              std::to_string(change.pictures) + " ";
  return said;
}

TEST(PictureHealth, a_held_picture_freezes_a_dark_one_is_black_and_each_is_said_once) {
  std::vector<TPicture> moving, held, dark, stillButNoisy, darkStill;
  for (int i = 0; i < 12; ++i) moving.push_back(Scene(i));
  // Moving 4 s, then the picture at 4 s held for 16 s, then moving again.
  for (int i = 0; i < 14; ++i) held.push_back(Scene(i < 2 ? i : i < 10 ? 2 : i));
  // A camera's sensor: the same scene, each picture's noise its own.
  for (int i = 0; i < 12; ++i) stillButNoisy.push_back(Scene(0, 3, static_cast<std::uint32_t>(i + 1)));
  // Lit 2 s, dark 14 s (a covered lens: its noise keeps it moving), lit again.
  for (int i = 0; i < 12; ++i) dark.push_back(i >= 1 && i < 9 ? Scene(i, 2, static_cast<std::uint32_t>(i)) : Scene(i));
  for (auto& p : dark)
    if (&p != &dark.front() && &p < &dark[9])
      for (auto& b : p.rgb) b = static_cast<std::uint8_t>(b / 16);
  for (int i = 0; i < 8; ++i) darkStill.push_back(Flat(8));
  const struct {
    const char* what;
    const std::vector<TPicture>& pictures;
    std::string said;
  } cases[] = {
      {"a moving scene", moving, ""},
      {"a held picture", held, "Frozen@4/6 Moving@20/1 "},
      {"a still scene and sensor noise", stillButNoisy, ""},
      {"a covered lens", dark, "Black@2/6 Lit@18/1 "},
      {"a black screen, held", darkStill, "Frozen@0/6 Black@0/6 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Life(c.pictures), c.said);
  }

  // Two sizes are never the same picture; an empty one is not judged dark.
  EXPECT_FALSE(MeanDifference(LumaOf(Flat(8)), LumaOf(TPicture{16, 12, std::vector<std::uint8_t>(16 * 12 * 3, 8)})));
  EXPECT_EQ(DarkShare(LumaOf(TPicture{}), 0.1), 0.0);
  EXPECT_NEAR(FromDecibels(-60), 0.001, 1e-12);
}

}  // namespace
}  // namespace quorvel::decode
