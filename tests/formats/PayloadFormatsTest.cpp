#include "formats/PayloadFormats.h"

#include <gtest/gtest.h>

#include <vector>

#include "description/Session.h"

namespace quorvel::inspect {
namespace {

// Each row is found by its codec and by its rtpmap's name in any case, and says what
// every command asks of a format: a name for people, a clock, a receiver's pipeline;
// a dynamic audio format, how its payloads read.
TEST(PayloadFormats, every_row_answers_what_the_commands_ask_of_it) {
  for (const TPayloadFormat& f : kFormats) {
    SCOPED_TRACE(std::string(f.text));
    EXPECT_FALSE(f.encoding.empty());
    EXPECT_FALSE(f.gstreamer.empty());
    if (const auto* video = std::get_if<TVideoCodec>(&f.codec)) {
      EXPECT_EQ(&FormatOf(*video), &f);
      EXPECT_EQ(f.clockRate, 90000);
      // A transport stream's decoder is that of the video it carries.
      EXPECT_NE(f.decoder.empty(), *video != TVideoCodec::Mp2t);
      EXPECT_NE(f.rebuild, nullptr);
      EXPECT_EQ(f.readVideo != nullptr, f.videoWords != nullptr);
      EXPECT_EQ(FrameVideoIndex(*video).has_value(), f.readVideo != nullptr);
      if (f.staticOnly) {
        EXPECT_TRUE(f.staticType);
      }
    } else {
      const TAudioCodec audio = std::get<TAudioCodec>(f.codec);
      EXPECT_EQ(&FormatOf(audio), &f);
      EXPECT_EQ(AudioCodecNamed(Upper(f.encoding)), audio);
      EXPECT_EQ(AudioCodecNamed(Lower(f.encoding)), audio);
      // Its clock is its own, or measured: then the payloads must say what they hold.
      if (!f.clockRate) {
        EXPECT_NE(f.read, nullptr);
      }
    }
  }
  std::size_t dynamic = 0;
  for (const TPayloadFormat& f : kFormats) dynamic += f.read != nullptr;
  ASSERT_EQ(dynamic, kDynamicAudioFormats);
  for (const TPayloadFormat* f : kDynamicAudio) EXPECT_NE(f->read, nullptr);
  EXPECT_FALSE(AudioCodecNamed("H264"));
}

// A decoder's frames come from the walk that read the payload: the units an AAC-hbr
// payload's headers give, LATM's frames after their lengths, the payload itself of the
// others; as many as the room given, never past the end.
TEST(PayloadFormats, hands_a_decoder_the_frames_its_reader_found) {
  const std::vector<std::uint8_t> hbr{0x00, 0x20, 0x00, 0x10, 0x00, 0x18, 0x01, 0x02, 0x03, 0x04, 0x05};  // units of 2 and 3
  const std::vector<std::uint8_t> latm{0x02, 0x21, 0x22, 0x01, 0x23};
  const std::vector<std::uint8_t> opus{0xFC, 0x01, 0x02};
  const std::vector<std::uint8_t> fragment{0x00, 0x10, 0x01, 0x00, 0x01, 0x02};  // a unit of 32 bytes, 2 of them here
  struct TCase {
    TAudioCodec codec;
    const std::vector<std::uint8_t>& payload;
    std::size_t room;
    std::vector<std::vector<std::uint8_t>> frames;
  } cases[] = {
      {TAudioCodec::Aac, hbr, 4, {{0x01, 0x02}, {0x03, 0x04, 0x05}}},
      {TAudioCodec::Aac, hbr, 1, {{0x01, 0x02}}},
      {TAudioCodec::Aac, fragment, 4, {}},
      {TAudioCodec::Latm, latm, 4, {{0x21, 0x22}, {0x23}}},
      {TAudioCodec::Opus, opus, 4, {opus}},
      {TAudioCodec::Pcmu, latm, 4, {latm}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(AudioText(c.codec)) + " into " + std::to_string(c.room));
    std::vector<TBytes> out(c.room);
    const std::size_t n = AudioFrames(c.codec, c.payload, out);
    ASSERT_EQ(n, c.frames.size());
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(std::vector<std::uint8_t>(out[i].begin(), out[i].end()), c.frames[i]);
  }
}

}  // namespace
}  // namespace quorvel::inspect
