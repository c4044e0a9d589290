/*
 * Tests Motion JPEG over RTP at three levels: a single payload, a rebuilt frame and a whole judged
 * stream. Payloads are put together byte by byte with Header and Joined, so a case shows what is
 * on the wire. The first test asks ReadJpeg for its verdict and, where the payload fits, for the
 * fields it read. The second cuts a real JPEG's scan into packets for TJpegFrames and compares
 * what a decoder makes of both. The third carries whole RTP datagrams through TObservation into
 * CheckStream.
 */
#include "formats/Jpeg.h"

#include <gtest/gtest.h>

#include <vector>

#include "decode/Decoder.h"
#include "decode/Image.h"
#include "formats/PayloadFormats.h"
#include "verdict/StreamCheck.h"

namespace quorvel::inspect {
namespace {

using TPayload = std::vector<std::uint8_t>;

// RFC 2435's main header: type-specific, offset, type, Q, width and height in 8s.
TPayload Header(std::uint32_t offset, int type, int q, int width8, int height8) {
  // The offset goes out as its low 24 bits, high byte first: 1000 becomes 0x00 0x03 0xE8. Width
  // and height are given already divided by 8, so 40 and 30 stand for 320x240.
  return {0, static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 8),
          static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(q),
          static_cast<std::uint8_t>(width8), static_cast<std::uint8_t>(height8)};
}

// The first argument is a copy, so calls can nest and shared pieces such as the scan stay as they
// were.
TPayload Joined(TPayload a, const TPayload& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Jpeg, reads_each_packets_header_and_never_past_its_end) {
  const TPayload scan{0x12, 0x34};
  // A restart interval of 4 in the first two bytes, high byte first, then the flags and count.
  const TPayload restart{0x00, 0x04, 0xC0, 0x00};
  // The tables' own header ends in a length of 128, and that many bytes follow it; the cut-short
  // case keeps 100 of the 132 bytes.
  const TPayload tables = Joined({0, 0, 0, 128}, TPayload(128, 1));
  struct {
    const char* what;
    TPayload payload;
    TFit fit;
  } cases[] = {
      {"4:2:0, Q 50, 320x240", Joined(Header(0, 1, 50, 40, 30), scan), TFit::Fits},
      {"4:2:2, a later fragment", Joined(Header(1000, 0, 80, 40, 30), scan), TFit::Fits},
      {"restart markers", Joined(Joined(Header(0, 65, 50, 40, 30), restart), scan), TFit::Fits},
      {"restart header cut short", Joined(Header(0, 65, 50, 40, 30), {0x00}), TFit::Overruns},
      {"in-band tables", Joined(Joined(Header(0, 1, 255, 40, 30), tables), scan), TFit::Fits},
      {"in-band tables cut short", Joined(Header(0, 1, 255, 40, 30), TPayload(tables.begin(), tables.begin() + 100)),
       TFit::Overruns},
      {"16-bit tables", Joined(Header(0, 1, 255, 40, 30), {0, 1, 0, 0}), TFit::No},
      {"in-band tables only lead a frame", Joined(Header(1000, 1, 255, 40, 30), scan), TFit::Fits},
      {"a reserved type", Joined(Header(0, 2, 50, 40, 30), scan), TFit::No},
      {"Q 0", Joined(Header(0, 1, 0, 40, 30), scan), TFit::No},
      {"a reserved Q", Joined(Header(0, 1, 110, 40, 30), scan), TFit::No},
      {"no width", Joined(Header(0, 1, 50, 0, 30), scan), TFit::No},
      {"shorter than its header", {0, 0, 0, 0, 1, 50, 40}, TFit::No},
  };
  for (const auto& c : cases) {
    TJpegHeader header;
    EXPECT_EQ(ReadJpeg(c.payload, header), c.fit) << c.what;
    // Only a payload that fits has its fields compared; nothing is asked of what a refused one
    // leaves in the header.
    if (c.fit != TFit::Fits) continue;
    // Each row that fits is built with 40, 30 and the same scan, so one set of expectations serves
    // them all.
    EXPECT_EQ(header.size.width, 320) << c.what;
    EXPECT_EQ(header.size.height, 240) << c.what;
    // This also shows that a restart header or in-band tables were stepped over, as their bytes
    // would otherwise lead the scan.
    EXPECT_EQ(std::vector<std::uint8_t>(header.scan.begin(), header.scan.end()), scan) << c.what;
  }
  TJpegHeader header;
  ASSERT_EQ(ReadJpeg(Joined(Joined(Header(0, 65, 50, 40, 30), restart), scan), header), TFit::Fits);
  EXPECT_EQ(header.restartInterval, 4);
  // What a report says of a frame's first packet, from the bytes the observation keeps.
  const TPayloadFormat& jpeg = FormatOf(TVideoCodec::Jpeg);
  // This packet is 142 bytes: 8 of main header, 4 and 128 of tables, 2 of scan. The words are
  // asked of its head alone.
  const TPayload first = Joined(Joined(Header(0, 1, 255, 40, 30), tables), scan);
  EXPECT_EQ(jpeg.videoWords(TBytes(first).first(kVideoHeadBytes)), "JPEG: type 1, Q 255 (its tables in the stream)");
  EXPECT_EQ(jpeg.videoWords(Joined(Header(0, 65, 50, 40, 30), restart)), "JPEG: type 65, Q 50");
}

// The scan of a baseline JPEG of standard Huffman tables and the IJG's tables for Q (as
// stb_image_write makes one), sent as RFC 2435 sends it and rebuilt: a decoder makes of
// the rebuilt picture what it makes of the original. A packet missing is no picture.
TEST(Jpeg, rebuilds_a_frame_a_decoder_makes_the_same_picture_of) {
  // The size must agree with the 8 and 6 that the packets' headers carry below, in units of 8
  // pixels.
  decode::TPicture picture{64, 48, {}};
  // Rows from the top, three bytes a pixel. The gradients peak at 63 * 4 = 252 and 47 * 5 = 235,
  // so no value wraps in its byte.
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      picture.rgb.insert(picture.rgb.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 128});
  // Quality 50 here and Q 50 in the packets have to match: the packets carry no tables, so the
  // rebuilt picture's come from Q alone.
  const std::string original = decode::Jpeg(picture, 50);
  // The scan: after SOS's header, up to EOI.
  const std::size_t sos = original.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  // The two bytes after the marker are the segment's length, high byte first, and count
  // themselves: a length of 12 puts the scan at sos + 14. The casts keep a byte above 0x7F from
  // being sign-extended where char is signed.
  const std::size_t start = sos + 2 + (static_cast<std::uint8_t>(original[sos + 2]) << 8 | static_cast<std::uint8_t>(original[sos + 3]));
  const TPayload scan(original.begin() + static_cast<std::ptrdiff_t>(start), original.end() - 2);
  // More than 30 bytes also makes a third at least 10, so the loop in send moves forward at each
  // step.
  ASSERT_GT(scan.size(), 30u);

  std::uint16_t sequence = 0;
  const auto send = [&](TJpegFrames& frames, std::uint32_t timestamp, bool dropMiddle) {
    // The division rounds down, so a remainder goes out as a short extra packet: 100 bytes leave
    // as 33, 33, 33 and 1.
    const std::size_t third = scan.size() / 3;
    for (std::size_t at = 0, i = 0; at < scan.size(); at += third, ++i) {
      const std::size_t end = std::min(scan.size(), at + third);
      if (dropMiddle && i == 1) {
        // The lost packet still uses up its sequence number, so the receiver sees a gap in the
        // numbers as well as in the offsets.
        ++sequence;
        continue;
      }
      // The marker is set on the packet that reaches the scan's end, whether that is the third or
      // a fourth.
      frames.Add(sequence++, timestamp, end == scan.size(),
                 Joined(Header(static_cast<std::uint32_t>(at), 1, 50, 8, 6), TPayload(scan.begin() + at, scan.begin() + end)));
    }
  };
  std::vector<std::vector<std::uint8_t>> rebuilt;
  TJpegFrames frames([&](std::uint32_t, TBytes jpeg) { rebuilt.emplace_back(jpeg.begin(), jpeg.end()); });
  send(frames, 3000, false);
  send(frames, 6000, true);
  send(frames, 9000, false);
  EXPECT_EQ(frames.Complete(), 2);
  EXPECT_EQ(frames.Incomplete(), 1);
  ASSERT_EQ(rebuilt.size(), 2u);
  // The same scan was sent both times, so equal bytes show that the broken frame in between left
  // nothing behind.
  EXPECT_EQ(rebuilt[0], rebuilt[1]);

  // Skipping only here lets the rebuilding checks above run on a machine without a decoder too.
  if (!decode::HaveDecoder()) GTEST_SKIP() << "no decoder here: " << decode::DecoderMissing();
  decode::TKeyFrameDecoder decoder(TVideoCodec::Jpeg);
  const TBytes originalBytes(reinterpret_cast<const std::uint8_t*>(original.data()), original.size());
  const auto want = decoder.Decode(originalBytes, 64);
  const auto got = decoder.Decode(rebuilt[0], 64);
  ASSERT_TRUE(want.picture) << want.refusal;
  ASSERT_TRUE(got.picture) << got.refusal;
  EXPECT_EQ(got.size->width, 64);
  EXPECT_EQ(got.size->height, 48);
  // Pixels are compared, not files: the rebuilt headers need not be byte for byte those of the
  // original.
  EXPECT_EQ(got.picture->rgb, want.picture->rgb);
}

// A stream on type 26 as check judges it against ffmpeg's file (no rtpmap): Motion JPEG
// of its size and rate where its payloads read as RFC 2435's, and a problem that says
// so where they do not.
TEST(Jpeg, check_judges_a_type_26_stream_as_motion_jpeg) {
  const TPayload scan(600, 0x55);
  struct {
    const char* what;
    int type;
    TVerdict verdict;
    std::string said;
  } cases[] = {
      {"baseline 4:2:0", 1, TVerdict::Ok, "payload: Motion JPEG, 320x240, 25.0 frames/s"},
      {"a reserved type", 7, TVerdict::NotDecodable, "payload type 26 is Motion JPEG (RFC 2435), but its payloads do not read as it"},
  };
  for (const auto& c : cases) {
    TObservation observed;
    std::uint16_t sequence = 0;
    // 75 frames, 25 to the second, each of three 600-byte fragments at offsets 0, 600 and 1200.
    for (int frame = 0; frame < 75; ++frame)
      for (std::uint32_t offset = 0; offset < 1800; offset += 600) {
        // A 12-byte RTP header of version 2. The marker bit shares its byte with the payload type
        // and is set on the fragment at 1200, the frame's last. The four zeros are the timestamp's
        // place, filled in below.
        TPayload datagram{0x80, static_cast<std::uint8_t>(kJpegPayloadType | (offset == 1200 ? 0x80 : 0)),
                          static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence), 0, 0, 0, 0,
                          0x12, 0x34, 0x56, 0x78};
        ++sequence;
        // 3600 ticks of the 90 kHz clock are 1/25 s, in step with the arrival times and the 25.0
        // frames/s expected.
        const std::uint32_t timestamp = static_cast<std::uint32_t>(frame) * 3600;
        // High byte first: frame 1's 3600 is written as 0x00 0x00 0x0E 0x10.
        for (int i = 0; i < 4; ++i) datagram[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
        datagram = Joined(Joined(datagram, Header(offset, c.type, 80, 40, 30)), scan);
        // A frame's fragments arrive 0.6 ms apart, so arrival times rise in sending order.
        observed.Add(datagram, {0x7F000001, 40000}, frame / 25.0 + offset / 1e6);
      }
    std::string reason;
    const auto file = ReadDescription("v=0\r\nc=IN IP4 127.0.0.1\r\nm=video 5004 RTP/AVP 26\r\n", reason);
    ASSERT_TRUE(file) << reason;
    const TCheckResult result = CheckStream(*file, observed, TListening("0.0.0.0", 3));
    EXPECT_EQ(result.verdict, c.verdict) << c.what;
    // Report lines and problems are joined into one text, so a row need not say which of the two
    // holds its words.
    std::string said;
    for (const std::string& line : result.report) said += line + "\n";
    for (const TProblem& problem : result.problems) said += Words(problem, TSaying::Check).Text() + "\n";
    EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ":\n" << said;
  }
}

}  // namespace
}  // namespace quorvel::inspect
