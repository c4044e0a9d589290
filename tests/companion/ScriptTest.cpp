// quorvel-sdp as scripts and Linux users run it: descriptions from pipes, names that are
// bytes, values the file cannot keep as given, mistaken commands and options, and
// learn's warnings; natively, and under Wine where the case exists on Windows.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "companion/Output.h"
#include "stream/SessionDescription.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

namespace fs = test::fs;

class CompanionScript : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("QUORVEL_SDP");
    if (!path) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
    companion = path;
  }
  test::TRun Run(const std::vector<std::string>& arguments) const {
    test::TRun run = test::RunProgram(companion, arguments);
    std::erase(run.err, '\r');
    return run;
  }
  // The companion run by the host's shell, in the test's directory.
  std::optional<int> Shell(const std::string& command) const {
    return test::RunHost("cd '" + test::HostPath(dir.Path()) + "' && " + command);
  }
  std::string Host() const { return "'" + test::HostPath(companion) + "'"; }
  fs::path companion;
  test::TTempDir dir;
  test::TCurrentDirectory cd{dir.Path()};
};

TEST_F(CompanionScript, warns_of_values_the_file_or_ini_does_not_keep_as_given) {
  // Windows refuses control characters in file names: written on POSIX only.
  const int controlsWritten = test::RunningUnderWine() ? 1 : 0;
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> warnings;
    int exitCode = 0;
  } cases[] = {
      {{"write", "--name", "\xE6\x97\xA5\xE6\x9C\xAC", "--remember"},
       {"warning: the name \"\xE6\x97\xA5\xE6\x9C\xAC\" loses \xE6\x97\xA5 (U+65E5), \xE6\x9C\xAC (U+672C) in the file and "
        "ini, which are written in the ANSI code page: they become ?"}},
      {{"write", "--name", "cam\r\nm=audio 9 RTP"},
       {"warning: the name \"cam\\r\\nm=audio 9 RTP\" holds U+000D (carriage return), U+000A (line feed), "
        "written as they are"},
       controlsWritten},
      {{"write", "--name", "x\x1b[31my"}, {"warning: the name \"x\\x1b[31my\" holds U+001B (escape)"}, controlsWritten},
      {{"write", "--name="}, {"warning: the stream name is empty: the file is named .sdp"}},
      {{"write", "--name", "caf\xC3\xA9"}, {}},  // é is in the code page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const test::TRun run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    for (const std::string& w : c.warnings) EXPECT_NE(run.err.find(w), std::string::npos) << w << "\n" << run.err;
    if (c.warnings.empty()) {
      EXPECT_EQ(run.err, "");
    }
  }
  // The window's rule stands: the value is written as given.
  if (!test::RunningUnderWine()) {
    EXPECT_NE(test::ReadBytes(dir / "cam\r\nm=audio 9 RTP.sdp").find("s=cam\r\nm=audio 9 RTP\r\n"), std::string::npos);
  }
}

TEST_F(CompanionScript, says_which_command_is_unknown_and_which_options_do_not_go_together) {
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"bogus"}, 2, "quorvel-sdp: \"bogus\" is no command: the commands are write, check, learn, watch and replay"},
      {{"learn", "--port", "5004", "--group", "239.1.1.1", "--bind", "127.0.0.1"}, 2, "--bind excludes --group"},
      {{"learn", "--port", "47998", "--interface", "127.0.0.1", "--bind", "127.0.0.1", "--seconds", "0.2"}, 3,
       "warning: --interface chooses where to join a group: without --group it is not used"},
      {{"learn", "--port", "47998", "--bind", "127.0.0.1", "--seconds", "0.2"}, 3,
       "nothing arrived on port 47998 in 0.2 s: send the stream to this machine's port 47998."},
      // A source-specific group is joined only from a sender; a sender only of a group.
      {{"learn", "--port", "5004", "--group", "232.1.1.1"}, 2,
       "quorvel-sdp: 232.1.1.1 is a source-specific group (232.0.0.0/8), joined only from a sender: give --source SENDER"},
      {{"watch", "--port", "5004", "--group", "232.1.1.1", "--no-http"}, 2, "give --source SENDER"},
      {{"learn", "--port", "5004", "--source", "10.0.0.2"}, 2, "--source names the senders of a group to join"},
      {{"learn", "--port", "5004", "--group", "239.1.1.1", "--source", "239.1.1.2"}, 2,
       "\"239.1.1.2\" is not a sender's address (IPv4 dotted-decimal or IPv6, unicast)"},
      {{"watch", "--port", "5004", "--group", "239.1.1.1", "--source-filter", "--no-source-filter"}, 2,
       "--source-filter excludes --no-source-filter"},
      // A mistyped option is named, with the one likely meant.
      {{"learn", "--port", "5004", "--prot", "5"}, 2, "quorvel-sdp: learn has no option --prot: did you mean --port?"},
      {{"check", "--secnods=3", "x.sdp"}, 2, "quorvel-sdp: check has no option --secnods: did you mean --seconds?"},
      {{"write", "--bogus"}, 2, "quorvel-sdp: write has no option --bogus\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const test::TRun run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // A repeatable option takes one value each time, in either form: the file after it is a file.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"check", "--source", "10.0.0.3", "missing.sdp"}, {"check", "--source=10.0.0.3", "missing.sdp"},
        {"learn", "--source", "10.0.0.3", "5004"}}) {
    SCOPED_TRACE(arguments[1]);
    const test::TRun run = Run(arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.find("not a sender's"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(arguments[0] == "check" ? "missing.sdp" : "5004"), std::string::npos) << run.err;
  }
  // The path printed is the clean one.
  fs::create_directory(dir / "sub");
  const test::TRun run = Run({"write", "--directory", "./sub/../sub/."});
  const std::u8string clean = (dir / "sub" / "mux1.sdp").u8string();
  EXPECT_EQ(run.out, std::string(clean.begin(), clean.end()) + "\n");
}

// What only POSIX has: pipes to read a description from, names that are bytes, and
// paths longer than Windows programs take.
TEST_F(CompanionScript, reads_pipes_keeps_names_that_are_bytes_and_takes_long_paths) {
  if (test::RunningUnderWine()) GTEST_SKIP() << "POSIX only";
  const std::string write = Host() + " write --source 127.0.0.1 --port 47996 --stdout";
  for (const std::string& from : {std::string("/dev/stdin"), std::string("-"), std::string("pipe.sdp")}) {
    SCOPED_TRACE(from);
    if (from == "pipe.sdp") {
      ASSERT_EQ(Shell("mkfifo pipe.sdp && (" + write + " > pipe.sdp &)"), 0);
    }
    const std::string source = from == "pipe.sdp" ? "" : write + " | ";
    if (from == "-") continue;  // not a name check takes
    // Read whole: nothing arrives at the port, which is the verdict (3), not a usage error (2).
    EXPECT_EQ(Shell(source + Host() + " check " + from + " --bind 127.0.0.1 --seconds 0.2 > out.txt 2>&1"), 3)
        << test::ReadBytes(dir / "out.txt");
  }
  fs::create_directory(dir / "folder.sdp");
  test::TRun run = Run({"check", "folder.sdp"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("folder.sdp: Is a directory"), std::string::npos) << run.err;

  // Two names that are bytes, not UTF-8: two files, and check reads one back.
  EXPECT_EQ(Run({"write", "--name", "\xE9", "--port", "47994"}).exitCode, 0);
  EXPECT_EQ(Run({"write", "--name", "\xC3", "--port", "47992"}).exitCode, 0);
  EXPECT_TRUE(fs::exists(dir / "\xE9.sdp"));
  EXPECT_TRUE(fs::exists(dir / "\xC3.sdp"));
  run = Run({"check", "\xE9.sdp", "--bind", "127.0.0.1", "--seconds", "0.2"});
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.out.find(":47994 for 0.2 s"), std::string::npos) << run.out;
  // JSON text is UTF-8: the name as near as it can be, and its bytes beside it.
  run = Run({"check", "\xE9.sdp", "--bind", "127.0.0.1", "--seconds", "0.2", "--json"});
  EXPECT_NE(run.out.find("\"file\": \"\xEF\xBF\xBD.sdp\",\n  \"file_base64\": \"6S5zZHA=\""), std::string::npos) << run.out;

  fs::path deep = dir.Path();
  while (deep.string().size() < 400) fs::create_directory(deep /= std::string(50, 'd'));
  run = Run({"write", "--directory", deep.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(deep / "mux1.sdp"));
}

TEST(CompanionOutput, control_characters_are_escaped_for_a_terminal) {
  EXPECT_EQ(companion::Escaped("cam\r\n\x1b[2J\x7f\xc2\x9b ok\t"), "cam\\r\\n\\x1b[2J\\x7f\\u009b ok\\t");
  EXPECT_EQ(companion::Escaped("line one\nline two\n", true), "line one\nline two\n");
  EXPECT_EQ(companion::Escaped("\xE6\x97\xA5 caf\xC3\xA9"), "\xE6\x97\xA5 caf\xC3\xA9") << "characters stay";
}

// learn's file is write's, and so are its warnings.
TEST_F(CompanionScript, learn_gives_writes_warnings) {
  if (test::RunHost("command -v ffmpeg >/dev/null && command -v python3 >/dev/null").value_or(1) != 0)
    GTEST_SKIP() << "needs a host with ffmpeg and python3";
  const int port = 21000 + static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 4000) * 2;
  const std::string host = test::HostPath(dir.Path());
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=160x120:rate=25 -t 6 "
                  "-c:v libx264 -preset ultrafast -g 25 -f h264 clip.h264"),
            0);
  ASSERT_EQ(Shell("('" QUORVEL_SOURCE_DIR "/tests/interop/send-annexb' clip.h264 h264 " + std::to_string(port) +
                  " 90 25 --ready ready >/dev/null 2>&1 &)"),
            0);
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20); !fs::exists(dir / "ready");) {
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const test::TRun run = Run({"learn", "--port", std::to_string(port), "--bind", "127.0.0.1", "--name=", "--seconds", "4"});
  test::RunHost("pkill -f '[c]lip.h264 h264 " + std::to_string(port) + "'");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("warning: payload type \"90\" is not a dynamic payload type 96..127"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("warning: the stream name is empty: the file is named .sdp"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(dir / ".sdp"));
}

// A Linux machine without the libraries loaded on demand (libpcap, libavcodec): --version
// and the commands that need neither start, and those that would use one say which to
// install. The libraries are hidden in a mount namespace of the test's own.
TEST_F(CompanionScript, without_the_libraries_loaded_on_demand_says_what_to_install) {
  if (test::RunningUnderWine()) GTEST_SKIP() << "Linux's libraries";
  if (Shell("unshare -m true 2>/dev/null && command -v ffmpeg >/dev/null").value_or(1) != 0)
    GTEST_SKIP() << "needs a mount namespace and ffmpeg";
  const int port = 21000 + static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 4000) * 2;
  ASSERT_EQ(Run({"write", "--source", "127.0.0.1", "--port", std::to_string(port), "--codec", "H264", "--name", "cam"}).exitCode,
            0);
  const std::string hide = "for l in libpcap.so.0.8 libavcodec.so.59; do mount --bind /dev/null "
                           "\"$(ldconfig -p | sed -n \"s|.*$l (libc6,x86-64) => ||p\" | head -1)\" || exit 9; done";
  // The sender is made before: ffmpeg needs libavcodec too.
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=160x120:rate=25 -t 6 "
                  "-c:v libx264 -preset ultrafast -g 25 -f h264 clip.h264"),
            0);
  ASSERT_EQ(Shell("unshare -m sh -c '" + hide + " && " + Host() + " --version >version.txt && " + Host() +
                  " write --stdout >/dev/null && (\"" QUORVEL_SOURCE_DIR "/tests/interop/send-annexb\" clip.h264 h264 " +
                  std::to_string(port) + " 96 25 >/dev/null 2>&1 &) && " + Host() +
                  " check --bind 127.0.0.1 --seconds 3 cam.sdp >check.txt; " + Host() +
                  " check --pcap none.pcap cam.sdp 2>pcap.txt; exit 0'"),
            0);
  EXPECT_EQ(test::ReadBytes(dir / "version.txt").rfind("quorvel-sdp ", 0), 0u) << test::ReadBytes(dir / "version.txt");
  EXPECT_NE(test::ReadBytes(dir / "check.txt").find("not decoded: the decoder's libraries are missing here (on Debian: "
                                                    "apt-get install libavcodec"),
            std::string::npos)
      << test::ReadBytes(dir / "check.txt");
  EXPECT_NE(test::ReadBytes(dir / "pcap.txt").find("libpcap is not installed"), std::string::npos)
      << test::ReadBytes(dir / "pcap.txt");
  EXPECT_NE(test::ReadBytes(dir / "pcap.txt").find("sudo apt install libpcap0.8"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
