// check and learn on multicast groups, against real senders, in a network namespace
// that each test makes for itself: loopback with multicast on and 224.0.0.0/4 routed
// over it, so that nothing leaves the machine.

#include <gtest/gtest.h>

#include <cstdlib>

#include "interop/Interop.h"
#include "stream/SessionDescription.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::TProcess;

const char* Companion() { return std::getenv("QUORVEL_SDP"); }

// Runs the current test again inside a namespace of its own; true when this is that run.
bool InNamespaceOfItsOwn() {
  // The inner run gets this variable from the command below, so it goes on to the test's body
  // instead of starting yet another copy.
  if (std::getenv("QUORVEL_NETNS")) return true;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  // After sh -c, the first argument becomes $0, this executable, and the second $1, the filter, so
  // only the calling test runs again. The link is read by this process's pid, because /proc/self
  // would name readlink. The && chain keeps the test from running without its route, and exec
  // passes its exit status back.
  const std::string command =
      "unshare --net --map-root-user sh -c 'ip link set lo up && ip link set lo multicast on && "
      "ip route add 224.0.0.0/4 dev lo src 127.0.0.1 && QUORVEL_NETNS=1 exec \"$0\" --gtest_filter=\"$1\"' "
      "\"$(readlink /proc/" + std::to_string(getpid()) + "/exe)\" '" + filter + "'";
  // A failure inside shows here as a nonzero status; false then tells the outer process to leave
  // the body alone.
  EXPECT_EQ(std::system(command.c_str()), 0) << "the run in its own network namespace failed";
  return false;
}

bool CanMakeNamespaces() {
  // Tries the real thing, a namespace that runs only true, and looks for ip, which the setup above
  // needs.
  return std::system("unshare --net --map-root-user true 2>/dev/null && command -v ip >/dev/null") == 0;
}

// -re paces the pattern at its 25 frames a second, and -g 25 gives a key frame at least once a
// second, so a receiver that joins midway soon finds one.
std::vector<std::string> FfmpegTo(const std::string& group, int port, int seconds) {
  return {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
          "testsrc=size=320x240:rate=25", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast",
          "-g", "25", "-payload_type", "96", "-f", "rtp", "rtp://" + group + ":" + std::to_string(port) + "?ttl=1"};
}

// A check of the file in the background, its report in a file of its own.
struct TCheck {
  // Declared before process: members are initialized in this order, and the command line of
  // process reads report.
  std::string report;
  TProcess process;
  // The session file is written while the command is put together, so it exists before the shell
  // starts.
  TCheck(const test::fs::path& dir, const std::string& name, const TStreamSettings& settings)
      : report((dir / (name + ".out")).string()),
        process({"sh", "-c",
                 std::string("exec '") + Companion() + "' check --seconds 3 '" +
                     test::fs::path(CreateSdpFileIn(test::ToText(dir), settings)).string() + "' >'" + report + "' 2>&1"}) {}
};

TEST(MulticastInterop, check_receives_the_group_its_file_names_and_only_that_group) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!CanMakeNamespaces()) GTEST_SKIP() << "cannot make a network namespace here";
  if (!InNamespaceOfItsOwn()) return;
  test::TTempDir dir;
  constexpr int kPort = 5004;
  // Two groups on one port at once: ffmpeg's H.264 to the first, GStreamer's H.265 to the second.
  TCheck first(dir.Path(), "first", {u"239.1.1.1", u"first", u"5004", u"96", TCodec::H264});
  TCheck second(dir.Path(), "second", {u"239.1.1.2", u"second", u"5004", u"98", TCodec::H265});
  TCheck third(dir.Path(), "third", {u"239.1.1.3", u"third", u"5004", u"96", TCodec::H264});
  // The senders start half a second into the 3 s that each check listens and send for 5 s (125
  // buffers at 25 a second), so they outlast it.
  std::this_thread::sleep_for(500ms);  // all three have joined
  TProcess ffmpeg(FfmpegTo("239.1.1.1", kPort, 5));
  TProcess gstreamer({"sh", "-c",
                      "exec gst-launch-1.0 -q videotestsrc is-live=true num-buffers=125 ! "
                      "video/x-raw,width=320,height=240,framerate=25/1 ! x265enc tune=zerolatency key-int-max=25 ! "
                      "rtph265pay pt=98 config-interval=1 ! udpsink host=239.1.1.2 port=5004 auto-multicast=true "
                      ">/dev/null 2>&1"});
  const auto firstStatus = first.process.Wait(20s), secondStatus = second.process.Wait(20s),
             thirdStatus = third.process.Wait(20s);
  const std::string a = test::ReadBytes(first.report), b = test::ReadBytes(second.report),
                    c = test::ReadBytes(third.report);
  std::cout << a << b << c;  // the reports, for the record
  EXPECT_EQ(firstStatus, 0) << a;
  EXPECT_NE(a.find("listened on group 239.1.1.1:5004"), std::string::npos) << a;
  EXPECT_NE(a.find("payload types: 96 ("), std::string::npos) << "nothing of the second group\n" << a;
  EXPECT_NE(a.find("payload: H.264, 320x240"), std::string::npos) << a;
  EXPECT_EQ(secondStatus, 0) << b;
  EXPECT_NE(b.find("payload types: 98 ("), std::string::npos) << b;
  EXPECT_NE(b.find("payload: H.265, 320x240"), std::string::npos) << b;
  EXPECT_EQ(thirdStatus, 3) << c;
  EXPECT_NE(c.find("verdict: NOTHING ARRIVED"), std::string::npos) << c;
}

TEST(MulticastInterop, learn_writes_the_group_as_the_source_and_ffmpeg_plays_the_file) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!CanMakeNamespaces()) GTEST_SKIP() << "cannot make a network namespace here";
  if (!InNamespaceOfItsOwn()) return;
  test::TTempDir dir;
  // learn is given no directory here and the receiver below opens cam.sdp by its bare name, so
  // both rely on the working directory they inherit.
  test::TCurrentDirectory cd(dir.Path());
  const std::string out = (dir / "learn.out").string();
  TProcess learn({"sh", "-c", std::string("exec '") + Companion() + "' learn --group 239.1.1.1 --port 5004 --name cam >'" +
                                  out + "' 2>&1"});
  std::this_thread::sleep_for(500ms);
  // Meant to go on after learn has ended, since the receiver below needs the same stream live.
  TProcess sender(FfmpegTo("239.1.1.1", 5004, 12));
  const auto status = learn.Wait(20s);
  const std::string printed = test::ReadBytes(out);
  std::cout << printed;
  ASSERT_EQ(status, 0) << printed;
  EXPECT_NE(printed.find("sender 127.0.0.1, payload type 96, H.264, 320x240, 25.0 frames/s, to group 239.1.1.1"),
            std::string::npos)
      << printed;
  // A directory apart, so that the expected cam.sdp does not overwrite the learned one it is
  // compared with.
  test::TTempDir written;
  const TText expected = CreateSdpFileIn(test::ToText(written.Path()), {u"239.1.1.1", u"cam", u"5004", u"96", TCodec::H264});
  EXPECT_EQ(test::ReadBytes(dir / "cam.sdp"), test::ReadBytes(test::ToPath(expected)));

  const std::string raw = (dir / "frames.gray").string();
  TProcess receiver({"sh", "-c",
                     "exec ffmpeg -hide_banner -nostdin -loglevel quiet -protocol_whitelist file,udp,rtp -i cam.sdp "
                     "-frames:v 30 -f rawvideo -pix_fmt gray -y '" + raw + "'"});
  EXPECT_EQ(receiver.Wait(20s), 0);
  // Gray is one byte a pixel, so a frame is 320 * 240 = 76,800 bytes and 30 frames are 2,304,000.
  // A missing file counts as 0 frames, since file_size would throw on it.
  const int frames = test::fs::exists(raw) ? static_cast<int>(test::fs::file_size(raw) / (320 * 240)) : 0;
  std::cout << "ffmpeg decoded " << frames << " frames with the learned file\n";
  EXPECT_EQ(frames, 30);
}

}  // namespace
}  // namespace quorvel
