// quorvel-sdp write, run as a script runs it, against the core that the window writes
// its files with.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "stream/FileSystem.h"
#include "stream/SessionDescription.h"
#include "Version.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

namespace fs = test::fs;

// Runs the companion as a separate process and holds its exit code, output and files against what
// the core produces in this process for the same values. The path of the program comes from the
// environment; when the variable is unset the result is an empty path, which the fixture's SetUp
// turns into a skip before a test body starts. Tests then go through Run, name the expected file
// with Printed and take its expected bytes from WindowFile.
fs::path Companion() {
  const char* path = std::getenv("QUORVEL_SDP");
  return path ? fs::path(path) : fs::path();
}

// What the window writes for these values: the core's own file.
std::string WindowFile(const TStreamSettings& settings) {
  // A directory of its own keeps the core's file apart from the companion's file of the same name,
  // so the comparison is between two files written separately.
  test::TTempDir elsewhere;
  return test::ReadBytes(test::ToPath(CreateSdpFileIn(test::ToText(elsewhere.Path()), settings)));
}

class CompanionWrite : public testing::Test {
 protected:
  void SetUp() override {
    if (Companion().empty()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  }
  // Standard error is text: CR LF on Windows, read here as LF.
  test::TRun Run(const std::vector<std::string>& arguments) const {
    test::TRun run = test::RunProgram(Companion(), arguments);
    // Only standard error is changed. Standard output keeps its bytes, because tests compare the
    // CR LF line ends of a description printed with --stdout.
    std::erase(run.err, '\r');
    return run;
  }
  // The path as the companion prints it: UTF-8, one line.
  std::string Printed(const fs::path& file) const {
    // u8string gives UTF-8 whatever the platform's own path encoding is. Its char8_t elements are
    // then copied one by one, since a std::string cannot be made from a std::u8string directly.
    const std::u8string path = file.u8string();
    return std::string(path.begin(), path.end()) + "\n";
  }

  test::TTempDir dir;
  // Declared after dir because it is built from its path; members are destroyed in reverse, so
  // this one goes first. Relative names in the tests, such as ssm.sdp or sub, depend on it.
  test::TCurrentDirectory cd{dir.Path()};
};

TEST_F(CompanionWrite, says_its_version_the_projects_one) {
  const test::TRun run = Run({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  std::string out = run.out;
  // Run strips CR from standard error alone, so this text on standard output needs it done here.
  std::erase(out, '\r');
  EXPECT_EQ(out, "quorvel-sdp " QUORVEL_VERSION_TEXT "\n");
}

TEST_F(CompanionWrite, writes_the_windows_file_for_the_same_values_and_prints_its_path) {
  // Each row pairs options with the settings they must amount to. An option left out takes the
  // initial value of the first row: the third row gives no name and so expects mux1 and H265. file
  // holds UTF-8 bytes.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    TStreamSettings settings;
    const char* file;
    bool warns;
  } cases[] = {
      {"the window's initial values", {}, {u"192.168.1.10", u"mux1", u"5004", u"96", TCodec::H265}, "mux1.sdp", false},
      {"every option",
       {"--source", "10.0.0.5", "--name", "cam2", "--port", "6000", "--payload-type", "97", "--codec", "H264"},
       {u"10.0.0.5", u"cam2", u"6000", u"97", TCodec::H264}, "cam2.sdp", false},
      {"values receivers refuse, written as given",
       {"--source", " host ", "--port", "abc", "--payload-type", "3"},
       {u" host ", u"mux1", u"abc", u"3", TCodec::H265}, "mux1.sdp", true},
      {"an option given as --opt= has the empty value and leaves the next option alone",
       {"--source=10.0.0.1", "--name=e1", "--port=", "--payload-type=97"},
       {u"10.0.0.1", u"e1", u"", u"97", TCodec::H265}, "e1.sdp", true},
      {"a name outside ASCII keeps every character in the file name",
       {"--name", "Kamera-\xC3\xA4"}, {u"192.168.1.10", u"Kamera-\u00E4", u"5004", u"96", TCodec::H265},
       "Kamera-\xC3\xA4.sdp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TRun run = Run([&] {
      std::vector<std::string> a{"write"};
      a.insert(a.end(), c.arguments.begin(), c.arguments.end());
      return a;
    }());
    // A path made from char8_t is read as UTF-8 on every platform, while plain char would be read
    // in the system's code page on Windows. The bytes C3 A4 thus become the one character U+00E4.
    const fs::path file = dir / fs::path(std::u8string(c.file, c.file + std::char_traits<char>::length(c.file)));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, Printed(file));
    EXPECT_EQ(test::ReadBytes(file), WindowFile(c.settings));
    // Compared with the flag, not just searched for, so a needless warning fails as a missing one
    // does. A warning leaves the exit code at 0.
    EXPECT_EQ(run.err.find("warning") != std::string::npos, c.warns) << run.err;
    // Two rows write mux1.sdp; without this the later one could pass on the file of the earlier.
    fs::remove(file);
  }
  fs::create_directory(dir / "sub");
  const test::TRun run = Run({"write", "--directory", "sub"});
  EXPECT_EQ(run.out, Printed(dir / "sub" / "mux1.sdp")) << "a relative directory, printed in full";
  EXPECT_TRUE(fs::exists(dir / "sub" / "mux1.sdp"));
}

TEST_F(CompanionWrite, names_the_groups_sender_only_when_asked_after_the_windows_nine_lines) {
  const std::string window = WindowFile({u"232.1.1.1", u"ssm", u"5004", u"96", TCodec::H264});
  // Without it, the window's file, and a word of what a source-specific group needs.
  test::TRun run = Run({"write", "--source", "232.1.1.1", "--name", "ssm", "--codec", "H264"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::ReadBytes(dir / "ssm.sdp"), window);
  EXPECT_NE(run.err.find("232.1.1.1 is a source-specific group (232.0.0.0/8): a receiver joins it only from a sender "
                         "the file names, with --source-filter SENDER"),
            std::string::npos)
      << run.err;
  // check will not join it from no sender.
  run = Run({"check", "--seconds", "0.1", "ssm.sdp"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("ssm.sdp names 232.1.1.1, a source-specific group (232.0.0.0/8), and no sender to join it "
                         "from: give --source SENDER"),
            std::string::npos)
      << run.err;
  // The same name again: the file of the first run must be replaced. Had the companion appended,
  // the nine lines would stand there twice.
  run = Run({"write", "--source", "232.1.1.1", "--name", "ssm", "--codec", "H264", "--source-filter", "10.0.0.2"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(test::ReadBytes(dir / "ssm.sdp"), window + "a=source-filter: incl IN IP4 232.1.1.1 10.0.0.2\r\n");
  // A filter on a source that is no group draws a warning, yet the line is still written.
  run = Run({"write", "--source", "10.0.0.9", "--source-filter", "10.0.0.2", "--stdout"});
  EXPECT_NE(run.err.find("source \"10.0.0.9\" is no multicast group"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.ends_with("a=source-filter: incl IN IP4 10.0.0.9 10.0.0.2\r\n"));
  run = Run({"write", "--source-filter", "232.1.1.9"});
  EXPECT_EQ(run.exitCode, 2);
}

// An IPv6 source: IN IP6 in o= and c=, the rest the window's lines; a source-specific
// IPv6 group needs its sender as 232/8 does, and its filter is of IPv6.
TEST_F(CompanionWrite, an_ipv6_source_gives_in_ip6_and_the_windows_other_lines) {
  std::string window = WindowFile({u"fd00::2", u"six", u"5004", u"96", TCodec::H264});
  for (const char* line : {"o=- 0 0 IN IP4 fd00::2", "c=IN IP4 fd00::2"}) {
    const std::size_t at = window.find(line);
    ASSERT_NE(at, std::string::npos);
    // The search starts at the line found, so it hits that line's own IP4: 11 characters in for
    // o=, 5 for c=. Both words have three characters, so nothing after them moves.
    window.replace(window.find("IP4", at), 3, "IP6");
  }
  test::TRun run = Run({"write", "--source", "fd00::2", "--name", "six", "--codec", "H264"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(test::ReadBytes(dir / "six.sdp"), window);
  run = Run({"write", "--source", "ff3e::1234", "--name", "ssm6", "--codec", "H264"});
  EXPECT_NE(run.err.find("ff3e::1234 is a source-specific group (ff3x::/32)"), std::string::npos) << run.err;
  run = Run({"write", "--source", "ff3e::1234", "--source-filter", "fd00::2", "--stdout"});
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.ends_with("a=source-filter: incl IN IP6 ff3e::1234 fd00::2\r\n")) << run.out;
  // The leading CR LF makes the match begin at the start of a line.
  EXPECT_NE(run.out.find("\r\nc=IN IP6 ff3e::1234\r\n"), std::string::npos) << run.out;
}

TEST_F(CompanionWrite, starts_from_the_settings_and_remembers_as_the_window_does) {
  // Five lines in a fixed order: source, name, port, payload type, codec.
  test::WriteBytes(dir / "ini", "10.0.0.9\r\ncam\r\n6000\r\n97\r\nH264\r\n");
  test::TRun run = Run({"write", "--from-settings", "--port", "7000"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::ReadBytes(dir / "cam.sdp"), WindowFile({u"10.0.0.9", u"cam", u"7000", u"97", TCodec::H264}));
  EXPECT_EQ(test::ReadBytes(dir / "ini"), "10.0.0.9\r\ncam\r\n6000\r\n97\r\nH264\r\n") << "read, not written";

  run = Run({"write", "--name", "r", "--remember"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::ReadBytes(dir / "ini"), "192.168.1.10\r\nr\r\n5004\r\n96\r\nH265\r\n");

  // The settings now hold the name r, but this run expects mux1: what was remembered is read only
  // on request.
  run = Run({"write", "--stdout", "--codec", "H264"});
  EXPECT_EQ(run.out, WindowFile({u"192.168.1.10", u"mux1", u"5004", u"96", TCodec::H264}));
  EXPECT_FALSE(fs::exists(dir / "mux1.sdp")) << "--stdout writes no file";
}

TEST_F(CompanionWrite, failures_give_the_windows_message_and_their_exit_codes) {
  // A directory in the place of the file makes the write of cam.sdp fail.
  fs::create_directory(dir / "cam.sdp");
  // Only the start of standard error is compared, as the system's reason follows it. An empty
  // message therefore checks nothing but the exit code. The size less 1 drops the newline that
  // Printed adds.
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;  // the start of standard error
  } cases[] = {
      // The window's message, then the path and the system's reason.
      {{"write", "--name", "cam"}, 1, "quorvel-sdp: File access denied: " + Printed(dir / "cam.sdp").substr(0, Printed(dir / "cam.sdp").size() - 1) + ": "},
      {{"write", "--name", "missing/cam"}, 1, "quorvel-sdp: Invalid filename: " + Printed(dir.Path()).substr(0, Printed(dir.Path()).size() - 1)},
      {{"write", "--name", "x", "--remember", "--directory", "."}, 0, ""},
      {{"write", "--codec", "h264"}, 2, "quorvel-sdp: --codec"},
      {{"write", "--frames", "2"}, 2, "quorvel-sdp: "},
      {{}, 2, "quorvel-sdp: A subcommand is required"},
  };
  for (const auto& c : cases) {
    // back() must not be called on an empty vector, and the last row has no arguments.
    SCOPED_TRACE(c.arguments.empty() ? std::string("no arguments") : c.arguments.back());
    const test::TRun run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
  }
  // A failure after the description: the path is printed, the settings are not saved.
  fs::remove(dir / "ini");
  // The successful --remember row above left a file of this name, which had to go before a
  // directory could take its place.
  fs::create_directory(dir / "ini");
  const test::TRun run = Run({"write", "--name", "late", "--remember"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, Printed(dir / "late.sdp"));
  const std::string ini = Printed(dir / "ini");
  // 33 is the length of "quorvel-sdp: File access denied: "; the path without its newline follows.
  EXPECT_EQ(run.err.substr(0, 33 + ini.size() - 1), "quorvel-sdp: File access denied: " + ini.substr(0, ini.size() - 1))
      << run.err;
}

// Standard output that takes nothing (a full disk, a closed pipe's stand-in) and a file
// name that is a FIFO: each a failure, reported at once, never success.
TEST_F(CompanionWrite, output_it_cannot_write_is_a_failure_not_a_success) {
  // Wine's Z: drive reaches the host's /dev/full; Windows itself has none.
  if (!test::RunningUnderWine() && !fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  const fs::path full = test::RunningUnderWine() ? fs::path("Z:\\dev\\full") : fs::path("/dev/full");
  // The first prints the description, the second only the path of its file; losing either must
  // count as a failure.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"write", "--stdout"},
                                                    std::vector<std::string>{"write", "--name", "x"}}) {
    SCOPED_TRACE(arguments.back());
    // Called directly because Run has no parameter for where standard output goes; the CR is
    // therefore stripped here too.
    test::TRun run = test::RunProgram(Companion(), arguments, full);
    std::erase(run.err, '\r');
    EXPECT_EQ(run.exitCode, 1);
    // ENOSPC is the Windows code of a full disk; the system says why in its words.
    EXPECT_EQ(run.err.substr(0, 45), "quorvel-sdp: I/O error 112: standard output: ") << run.err;
    // The reason is in the system's own words, so the whole line is compared only where they are
    // known.
    if (!test::RunningUnderWine()) {
      EXPECT_EQ(run.err, "quorvel-sdp: I/O error 112: standard output: No space left on device\n");
    }
  }
  if (test::RunningUnderWine()) return;  // Windows has no FIFOs
  ASSERT_EQ(test::RunHost("mkfifo '" + test::HostPath(dir / "pipe.sdp") + "'"), 0);
  // Opening a FIFO for writing normally blocks until someone opens it for reading, and nobody does
  // here.
  const auto start = std::chrono::steady_clock::now();
  const test::TRun run = Run({"write", "--name", "pipe"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "did not wait for a reader";
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "quorvel-sdp: I/O error 123: " + (dir / "pipe.sdp").string() +
                         ": a FIFO that nobody reads, not a regular file\n")
      << "refused as a device name is on Windows";
}

}  // namespace
}  // namespace quorvel
