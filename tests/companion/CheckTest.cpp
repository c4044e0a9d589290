// quorvel-sdp check where no sender is needed: the checks that cannot run, and a port
// where nothing arrives, on each build (natively and under Wine through Winsock).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/TestSupport.h"

namespace quorvel {
namespace {

TEST(CompanionCheck, says_why_it_cannot_check_and_when_nothing_arrived) {
  const char* companion = std::getenv("QUORVEL_SDP");
  if (!companion) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  test::TTempDir dir;
  test::TCurrentDirectory cd(dir.Path());
  test::WriteBytes(dir / "text.sdp", "v=0\r\ns=text\r\nm=video abc RTP/AVP 96\r\n");
  // A port of its own for this run; loopback only.
  const int port = 30000 + static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 10000) * 2;
  test::WriteBytes(dir / "cam.sdp", "v=0\r\nc=IN IP4 127.0.0.1\r\nm=video " + std::to_string(port) +
                                        " RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n");
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    const char* output;  // in standard output or standard error
  } cases[] = {
      {{"check", "missing.sdp"}, 2, "quorvel-sdp: missing.sdp: File not found."},
      {{"check", "text.sdp"}, 2, "cannot check the stream: its m= line names no port"},
      {{"check", "cam.sdp", "--seconds", "0"}, 2, "--seconds"},
      {{"check", "cam.sdp", "--seconds", "nan"}, 2, "--seconds: \"nan\" is not a number of seconds"},
      {{"check", "cam.sdp", "--seconds", "inf"}, 2, "--seconds"},
      {{"check", "cam.sdp", "--seconds", "1e999"}, 2, "--seconds"},
      {{"check", "cam.sdp", "--seconds", "5s"}, 2, "--seconds"},
      {{"check", "cam.sdp", "--seconds=", "--bind", "127.0.0.1"}, 2, "--seconds: \"\" is not"},
      {{"check", "cam.sdp", "--bind", "127.0.0.1", "--seconds", "0.5"}, 3, "verdict: NOTHING ARRIVED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1] + " " + (c.arguments.size() > 2 ? c.arguments[2] : "") + " " +
                 (c.arguments.size() > 3 ? c.arguments[3] : ""));
    const auto start = std::chrono::steady_clock::now();
    const test::TRun run = test::RunProgram(companion, c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.output), std::string::npos) << run.out << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

}  // namespace
}  // namespace quorvel
