// quorvel-sdp learn as a script runs it, on each build (natively, and under Wine
// through Winsock): its port lists, its usage errors, and many streams on many ports
// at once, from senders on the host.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "companion/Commands.h"
#include "stream/SessionDescription.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

namespace fs = test::fs;

TEST(PortList, takes_ports_lists_and_ranges_and_refuses_the_rest) {
  const struct {
    const char* text;
    std::vector<int> ports;  // empty: refused
  } cases[] = {
      {"5004", {5004}},
      {"5004,6004", {5004, 6004}},
      {"5002-5004", {5002, 5003, 5004}},
      {"6004,5000-5001,5000", {5000, 5001, 6004}},
      {"1,65535", {1, 65535}},
      {"", {}},        {"0", {}},         {"65536", {}},   {"5004,", {}},      {",5004", {}},
      {"5004-5002", {}}, {"50-", {}},     {"-5", {}},      {"5004 ", {}},      {"+5004", {}},
      {"abc", {}},     {"5004;6004", {}}, {"1-4097", {}},  {"99999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto ports = companion::ParsePorts(c.text);
    EXPECT_EQ(ports.value_or(std::vector<int>{}), c.ports);
  }
  EXPECT_EQ(companion::ParsePorts("1-4096")->size(), companion::kMaxPorts);
}

class CompanionLearn : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("QUORVEL_SDP");
    if (!path) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
    companion = path;
  }
  fs::path companion;
  test::TTempDir dir;
  test::TCurrentDirectory cd{dir.Path()};
};

TEST_F(CompanionLearn, says_what_is_wrong_with_its_options) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"learn"}, "--port is required"},
      {{"learn", "--port", "5004-"}, "--port: \"5004-\" is not a list of ports"},
      {{"learn", "--port", "5004,5006", "--stdout"}, "--stdout prints one description: give one port"},
      {{"learn", "--port", "5004", "--seconds", "nan"}, "--seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    test::TRun run = test::RunProgram(companion, c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// Twenty senders, H.264 and H.265 with payload types 96 to 115, on every fifth port of
// a range of a hundred: past Winsock's 64-socket select.
TEST_F(CompanionLearn, twenty_streams_on_a_hundred_ports_give_twenty_files_and_eighty_silent_ports) {
  if (test::RunHost("command -v ffmpeg >/dev/null && command -v python3 >/dev/null").value_or(1) != 0)
    GTEST_SKIP() << "needs a host with ffmpeg and python3";
  // Below the ephemeral ports (32768 and up on Linux), which the senders' own sockets take.
  const int base = 20000 + static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 120) * 100;
  const std::string host = test::HostPath(dir.Path());
  ASSERT_EQ(test::RunHost("cd '" + host + "' && for c in h264 h265; do ffmpeg -hide_banner -loglevel error -nostdin "
                          "-f lavfi -i testsrc=size=160x120:rate=25 -t 20 -c:v lib$(echo $c | sed s/h/x/) -preset "
                          "ultrafast -x265-params log-level=error -g 25 -f $([ $c = h264 ] && echo h264 || echo hevc) "
                          "clip.$c; done"),
            0);
  std::string senders;
  for (int k = 0; k < 20; ++k) {
    const std::string codec = k % 2 ? "h265" : "h264";
    senders += "'" QUORVEL_SOURCE_DIR "/tests/interop/send-annexb' '" + host + "/clip." + codec + "' " + codec + " " +
               std::to_string(base + 5 * k) + " " + std::to_string(96 + k) + " 25 --ready '" + host + "/ready." +
               std::to_string(k) + "' & ";
  }
  // In the background on the host, ended below: a host command must end within 30 s.
  ASSERT_EQ(test::RunHost("(" + senders + "wait) >/dev/null 2>&1 &"), 0);
  // Listening once every stream runs, for less time than the streams last.
  const auto running = [&] {
    for (int k = 0; k < 20; ++k)
      if (!fs::exists(dir / ("ready." + std::to_string(k)))) return false;
    return true;
  };
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); !running();) {
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(running()) << "the senders did not start";
  const test::TRun run =
      test::RunProgram(companion, {"learn", "--port", std::to_string(base) + "-" + std::to_string(base + 99), "--bind",
                                   "127.0.0.1", "--seconds", "4"});
  // A pattern that does not match the shell that runs pkill.
  test::RunHost("pkill -f '" + host + "/clip[.]h26'");
  std::cout << run.out << run.err;  // the table, for the record
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (int k = 0; k < 20; ++k) {
    const int port = base + 5 * k;
    SCOPED_TRACE("port " + std::to_string(port));
    const std::string name = "stream-" + std::to_string(port);
    test::TTempDir written;
    const TText expected = CreateSdpFileIn(test::ToText(written.Path()),
                                           {u"127.0.0.1", test::ToText(name), test::ToText(std::to_string(port)),
                                            test::ToText(std::to_string(96 + k)), k % 2 ? TCodec::H265 : TCodec::H264});
    EXPECT_EQ(test::ReadBytes(dir / (name + ".sdp")), test::ReadBytes(test::ToPath(expected)));
  }
  // Silent ports, alone or in runs, each with the reason.
  int silent = 0;
  const std::regex row(R"((\d+)(?:-(\d+))?\s+nothing arrived in 4 s)");
  for (auto m = std::sregex_iterator(run.out.begin(), run.out.end(), row); m != std::sregex_iterator(); ++m)
    silent += (*m)[2].matched ? std::stoi((*m)[2]) - std::stoi((*m)[1]) + 1 : 1;
  EXPECT_EQ(silent, 80) << run.out;
}

}  // namespace
}  // namespace quorvel
