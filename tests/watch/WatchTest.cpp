// The watch's keeper of files, on crafted packets and time: a file that cannot be
// written is said once and tried again later, not at every look; one that would not
// change is not written again.

#include <gtest/gtest.h>

#include "stream/FileSystem.h"
#include "support/TestSupport.h"
#include "watch/Watch.h"

namespace quorvel::watch {
namespace {

// A camera's H.264: a STAP-A of SPS and PPS and an IDR slice each second, P slices
// between, 25 frames/s, one packet a frame (and one more for the sets).
std::vector<std::vector<std::uint8_t>> Camera(int frames) {
  const std::vector<std::uint8_t> sets{0x78, 0x00, 0x0B, 0x67, 0x64, 0x00, 0x0D, 0xAC, 0xD9, 0x41, 0x41, 0xFB, 0x01,
                                       0x10, 0x00, 0x06, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
  std::vector<std::vector<std::uint8_t>> packets;
  std::uint16_t sequence = 0;
  for (int f = 0; f < frames; ++f) {
    const std::uint32_t t = static_cast<std::uint32_t>(f) * 3600;
    const auto rtp = [&](std::vector<std::uint8_t> payload) {
      std::vector<std::uint8_t> p{0x80, 96, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                  static_cast<std::uint8_t>(t >> 24), static_cast<std::uint8_t>(t >> 16),
                                  static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t), 1, 2, 3, 4};
      ++sequence;
      p.insert(p.end(), payload.begin(), payload.end());
      packets.push_back(p);
    };
    if (f % 25 == 0) rtp(sets);
    rtp(f % 25 == 0 ? std::vector<std::uint8_t>{0x65, 0x88, 0x80} : std::vector<std::uint8_t>{0x41, 0x9A, 0x02, 0x40});
  }
  return packets;
}

struct TRun {
  std::vector<std::string> events;
  int written = 0, failures = 0;
};

TRun Watch(const TText& directory, double seconds) {
  TRun run;
  TWatch watch({{5004}, "0.0.0.0", {}, std::string("cam"), directory, false, 5, false},
               [&](const std::string& line) { run.events.push_back(line); });
  const auto packets = Camera(static_cast<int>(seconds * 25));
  double at = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    at = static_cast<double>(i) / 26;
    watch.Add(0, packets[i], {0x7F000001, 40000}, at);
    if (i % 5 == 0) watch.Tick(at);
  }
  run.written = watch.Written();
  run.failures = watch.Failures();
  return run;
}

TEST(Watch, a_file_that_cannot_be_written_is_said_once_and_one_that_would_not_change_is_not_written_again) {
  test::TTempDir dir;
  test::WriteBytes(dir / "file", "not a directory");
  const TRun failing = Watch(test::ToText(dir / "file"), 20);
  ASSERT_EQ(failing.events.size(), 1u);
  EXPECT_NE(failing.events[0].find("described: sender 127.0.0.1, payload type 96, H.264, 320x240"), std::string::npos)
      << failing.events[0];
  EXPECT_NE(failing.events[0].find("not written: Invalid filename"), std::string::npos) << failing.events[0];
  EXPECT_EQ(failing.failures, 1) << "tried again only after 30 s";

  const TRun writing = Watch(test::ToText(dir.Path()), 20);
  EXPECT_EQ(writing.written, 1) << "once, though looked at four times a second";
  EXPECT_EQ(writing.events.size(), 1u);
  EXPECT_TRUE(test::fs::exists(dir / "cam.sdp"));
  EXPECT_FALSE(test::fs::exists(dir / "cam.sdp.tmp"));
}

}  // namespace
}  // namespace quorvel::watch
