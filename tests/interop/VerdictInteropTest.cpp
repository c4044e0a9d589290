// check's verdict against what ffmpeg, the receiver, makes of the same file with real
// encoders: streams without IDR pictures, sliced pictures, two senders on one port, a
// camera that sends its parameter sets once; and learn on encoders of other codecs.

#include <gtest/gtest.h>

#include <cstdlib>

#include "interop/Interop.h"
#include "stream/SessionDescription.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::TProcess;

using test::Companion;
using test::Have;

// ffmpeg sending 3 s of a test pattern, encoded so, to the port; of the payload type
// given, or the codec's own when it is empty.
std::vector<std::string> Sender(const std::vector<std::string>& encoder, int port, const std::string& size = "320x240",
                                const std::string& payloadType = "96", const std::string& seconds = "3") {
  std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                "-i", "testsrc=size=" + size + ":rate=25", "-t", seconds};
  args.insert(args.end(), encoder.begin(), encoder.end());
  if (!payloadType.empty()) args.insert(args.end(), {"-payload_type", payloadType});
  args.insert(args.end(), {"-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200"});
  return args;
}


using test::FramesDecoded;

struct TVerdictCase {
  const char* name;
  TCodec codec;
  std::vector<std::string> encoder;
  std::vector<const char*> expected;
};

class VerdictInterop : public testing::TestWithParam<TVerdictCase> {};

// Streams a receiver decodes: check says OK, and ffmpeg decodes nearly every frame.
TEST_P(VerdictInterop, check_says_ok_where_ffmpeg_decodes_the_stream) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const TVerdictCase& c = GetParam();
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  ASSERT_NE(port, 0);
  const std::string sdp = test::fs::path(CreateSdpFileIn(
      test::ToText(dir.Path()), {u"127.0.0.1", u"cam", test::ToText(std::to_string(port)), u"96", c.codec})).string();
  // The whole stream heard, however long a loaded machine takes to start the encoder.
  const auto [status, report] = test::WhileSendingAll(
      dir.Path(), port, std::string("'") + Companion() + "' check --bind 127.0.0.1 --seconds 120 '" + sdp + "'",
      Sender(c.encoder, port));
  std::cout << report;
  EXPECT_EQ(status, 0) << report;
  for (const char* line : c.expected) EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  const int frames = FramesDecoded(dir.Path(), sdp, port, Sender(c.encoder, port));
  std::cout << "ffmpeg decoded " << frames << " of 75 frames\n";
  EXPECT_GE(frames, 60);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, VerdictInterop,
    testing::Values(
        TVerdictCase{"x264_open_gop", TCodec::H264,
                     {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-x264-params", "open-gop=1:bframes=2"},
                     {"key frames: 3 (2 of them without IDR"}},
        TVerdictCase{"x264_intra_refresh", TCodec::H264,
                     {"-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "intra-refresh=1:keyint=25"},
                     {"key frames: 3 (2 of them without IDR"}},
        TVerdictCase{"x265_intra_refresh", TCodec::H265,
                     {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                      "intra-refresh=1:keyint=25:repeat-headers=1:log-level=error"},
                     {"key frames: 3 (2 of them without IDR"}},
        TVerdictCase{"x264_four_slices", TCodec::H264,
                     {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-x264-params", "slices=4"},
                     {"key frames: 3\n"}},
        TVerdictCase{"x265_four_slices", TCodec::H265,
                     {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                      "keyint=25:repeat-headers=1:slices=4:log-level=error"},
                     {"key frames: 3\n", "25.0 frames/s"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Encoders of other codecs: learn writes no file for them.
TEST(VerdictInteropOthers, learn_writes_no_file_for_mpeg4_h263_or_mpeg2) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    const char* name;
    std::vector<std::string> encoder;
    const char* payloadType;
    const char* said;
  } cases[] = {
      {"MPEG-4 Part 2", {"-c:v", "mpeg4"}, "96",
       "payload type 96 is none of H.264 (RFC 6184), H.265 (RFC 7798), AAC (RFC 3640, RFC 6416) and Opus (RFC 7587)"},
      {"H.263+", {"-c:v", "h263p", "-s", "352x288"}, "96", "payload type 96 is none of H.264"},
      {"MPEG-2 video", {"-c:v", "mpeg2video"}, "", "payload type 32 is MPEG-1 or MPEG-2 video (RFC 3551)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TTempDir dir;
    const int port = test::FreeRtpPort();
    const auto [status, said] =
        test::WhileAllSend(dir.Path(), port,
                           std::string("'") + Companion() + "' learn --bind 127.0.0.1 --seconds 3 --port " +
                               std::to_string(port) + " --directory '" + dir.Path().string() + "'",
                           {Sender(c.encoder, port, "320x240", c.payloadType, "20")});
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_FALSE(test::fs::exists(dir / ("stream-" + std::to_string(port) + ".sdp")));
  }
}

// Two senders on one port, of two sizes and two payload types: not OK, each named; the
// file of one payload type is judged against that stream.
TEST(VerdictInteropOthers, two_senders_on_one_port_are_named_and_learn_picks_by_payload_type) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  const std::vector<std::string> h264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"};
  const std::vector<std::string> h265{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                      "keyint=25:repeat-headers=1:log-level=error"};
  const std::string sdp = test::fs::path(CreateSdpFileIn(
      test::ToText(dir.Path()), {u"127.0.0.1", u"cam", test::ToText(std::to_string(port)), u"97", TCodec::H265})).string();
  // Both sending before each command listens, for as long as it does.
  const std::vector<std::vector<std::string>> both{Sender(h264, port, "320x240", "96", "60"),
                                                   Sender(h265, port, "640x480", "97", "60")};
  const auto [status, report] = test::WhileAllSend(
      dir.Path(), port, std::string("'") + Companion() + "' check --bind 127.0.0.1 --seconds 4 '" + sdp + "'", both);
  std::cout << report;
  EXPECT_EQ(status, 1) << report;
  EXPECT_NE(report.find("payload: H.265, 640x480"), std::string::npos) << "the file's stream\n" << report;
  EXPECT_EQ(report.find("--codec"), std::string::npos) << report;
  EXPECT_NE(report.find("problem: 2 streams arrive on port " + std::to_string(port) + " at once"), std::string::npos)
      << report;
  EXPECT_NE(report.find("(payload type 96, H.264, 320x240"), std::string::npos) << report;

  const std::string learn = std::string("'") + Companion() + "' learn --bind 127.0.0.1 --seconds 3 --port " +
                            std::to_string(port) + " --name cam --directory '" + dir.Path().string() + "'";
  const auto [mixed, said] = test::WhileAllSend(dir.Path(), port, learn, both);
  EXPECT_EQ(mixed, 1) << said;
  EXPECT_NE(said.find("2 streams arrive at once"), std::string::npos) << said;
  test::fs::remove(dir / "cam.sdp");
  // Of one payload type, which to describe is no question: learn ends once it is whole.
  const std::string pick = std::string("'") + Companion() + "' learn --bind 127.0.0.1 --seconds 30 --port " +
                           std::to_string(port) + " --name cam --directory '" + dir.Path().string() + "' --payload-type 97";
  const auto [picked, printed] = test::WhileAllSend(dir.Path(), port, pick, both);
  EXPECT_EQ(picked, 0) << printed;
  EXPECT_NE(printed.find("payload type 97, H.265, 640x480"), std::string::npos) << printed;
}

// A camera that sends its sets once, started while check listens: a receiver that joins
// later decodes nothing (ParameterSetsInterop counts it), and check says why.
TEST(VerdictInteropOthers, sets_sent_once_are_a_problem_for_a_receiver_that_joins_later) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  const std::string clip = (dir / "clip.h264").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=320x240:rate=25 -t 4 "
                         "-c:v libx264 -preset ultrafast -g 25 -f h264 -y '" + clip + "'").c_str()),
            0);
  const std::string sdp = test::fs::path(CreateSdpFileIn(
      test::ToText(dir.Path()), {u"127.0.0.1", u"cam", test::ToText(std::to_string(port)), u"96", TCodec::H264})).string();
  const auto [status, report] = test::WhileSendingAll(
      dir.Path(), port, std::string("'") + Companion() + "' check --bind 127.0.0.1 --seconds 120 '" + sdp + "'",
      {std::string(QUORVEL_SOURCE_DIR) + "/tests/interop/send-annexb", clip, "h264", std::to_string(port), "96", "25"});
  std::cout << report;
  EXPECT_EQ(status, 1) << report;
  EXPECT_NE(report.find("problem: the parameter sets came 1 time and not with the last 3 key frames: a receiver that "
                        "joins later will not decode: write the file with quorvel-sdp learn --parameter-sets"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace quorvel
