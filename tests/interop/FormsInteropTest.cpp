// learn --for, judged by the receivers: the GStreamer pipeline it prints, run as it is
// with a counting sink, decodes a sender that never repeats its parameter sets; the
// MediaMTX path parses as YAML and carries the learned file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "interop/Interop.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::Companion;
using test::Have;
using test::TProcess;

// learn on the port, with the sender started once it listens.
std::pair<int, std::string> Learn(const test::fs::path& dir, int port, const std::string& arguments,
                                  const std::vector<std::string>& sender) {
  return test::LearnWhileSending(dir, port, "--port " + std::to_string(port) + " " + arguments, sender);
}

class FormsInterop : public testing::TestWithParam<std::string> {};

TEST_P(FormsInterop, the_gstreamer_pipeline_decodes_a_sender_that_never_repeats_its_sets) {
  const std::string& codec = GetParam();
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg") || !Have("gst-launch-1.0")) GTEST_SKIP() << "needs ffmpeg and GStreamer";
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  ASSERT_NE(port, 0);
  const std::string clip = (dir / ("clip." + codec)).string();
  const std::string encoder = codec == "h264" ? "-c:v libx264 -preset ultrafast -g 25 -f h264"
                                              : "-c:v libx265 -preset ultrafast -x265-params keyint=25:log-level=error -f hevc";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=320x240:rate=25 -t 4 "
                         "-pix_fmt yuv420p " + encoder + " -y '" + clip + "'").c_str()),
            0);
  const std::string send = std::string(QUORVEL_SOURCE_DIR) + "/tests/interop/send-annexb";
  const auto [status, said] = Learn(dir.Path(), port, "--name cam --parameter-sets --for gstreamer --directory '" +
                                                          dir.Path().string() + "'",
                                    {send, clip, codec, std::to_string(port), "96", "25"});
  ASSERT_EQ(status, 0) << said;
  std::string pipeline = test::ReadBytes(dir / "cam.gst");
  std::cout << pipeline;
  ASSERT_NE(pipeline.find("gst-launch-1.0 udpsrc port=" + std::to_string(port) + " caps=\""), std::string::npos);
  // Run as printed, the picture counted instead of shown.
  const std::string raw = (dir / "frames.gray").string();
  pipeline = std::regex_replace(pipeline, std::regex("autovideosink\n"),
                                "video/x-raw,format=GRAY8 ! filesink location='" + raw + "'");
  TProcess receiver({"sh", "-c", "exec timeout -s INT 8 " + pipeline + " >/dev/null 2>&1"});
  for (auto end = std::chrono::steady_clock::now() + 10s; !test::IsUdpPortBound(port);) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the pipeline never bound its port";
    std::this_thread::sleep_for(20ms);
  }
  TProcess sender({send, clip, codec, std::to_string(port), "96", "25", "--no-parameter-sets"});
  sender.Wait(20s);
  receiver.Wait(15s);
  const auto frames = test::fs::exists(raw) ? test::fs::file_size(raw) / (320 * 240) : 0;
  std::cout << "GStreamer decoded " << frames << " frames with the printed pipeline\n";
  EXPECT_GE(frames, 50u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FormsInterop, testing::Values("h264", "h265"), [](const auto& info) { return info.param; });

TEST(FormsInteropMediamtx, the_path_parses_as_yaml_and_carries_the_learned_file) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg") || std::system("/usr/bin/python3 -c 'import yaml' 2>/dev/null") != 0)
    GTEST_SKIP() << "needs ffmpeg and python3-yaml";
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  const auto [status, said] =
      Learn(dir.Path(), port, "--name 'cam: \"one\"' --parameter-sets --for mediamtx --directory '" + dir.Path().string() + "'",
            {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
             "testsrc=size=320x240:rate=25", "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
             "-payload_type", "96", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(status, 0) << said;
  const test::fs::path yaml = dir / "cam: \"one\".mediamtx.yml";
  const test::fs::path sdp = dir / "cam: \"one\".sdp";
  std::cout << test::ReadBytes(yaml);
  // The path's name, its source and its description, read by a YAML parser.
  const std::string script = "import sys, yaml\n"
                             "paths = yaml.safe_load(open(sys.argv[1]))['paths']\n"
                             "assert list(paths) == ['cam: \"one\"'], paths\n"
                             "entry = paths['cam: \"one\"']\n"
                             "assert entry['source'] == 'udp+rtp://127.0.0.1:" + std::to_string(port) + "', entry['source']\n"
                             "assert entry['rtpSDP'] == open(sys.argv[2], newline='').read().replace('\\r\\n', '\\n'), entry\n";
  test::WriteBytes(dir / "check.py", script);
  EXPECT_EQ(std::system(("/usr/bin/python3 '" + (dir / "check.py").string() + "' '" + yaml.string() + "' '" +
                         sdp.string() + "'").c_str()),
            0);
}

}  // namespace
}  // namespace quorvel
