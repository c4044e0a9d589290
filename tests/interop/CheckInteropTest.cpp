// quorvel-sdp check against ffmpeg sending a small test pattern to a loopback port,
// with the window's file: each way a stream fails to play, and the one where it plays.

#include <gtest/gtest.h>

#include <cstdlib>

#include "interop/Interop.h"
#include "stream/SessionDescription.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Runs the companion's check command as a child process on loopback and compares its exit code and
// report with what the sender should cause. A parameterised test takes one sender per table row, a
// second gives two files to one check, and a third sends a flood. They share an order that
// matters: pick a port, write the session file, start check, wait until the port is bound, and
// only then send, wait for the exit and read the report. The report travels through a file in a
// temporary directory that is also the working directory. Without the companion or the tools it
// needs, a test skips instead of failing.
const std::vector<std::string> kH264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"};
// repeat-headers=1 puts VPS, SPS and PPS in front of each key frame, and keyint=25 at 25 frames a
// second makes that about once a second. A listener that joins late still gets a full set.
const std::vector<std::string> kH265{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                     "keyint=25:repeat-headers=1:log-level=error"};

// One row: what the file claims beside what the sender does. The mismatch cases are made by
// letting the two disagree, as with a file that says H264 and the kH265 encoder.
struct TCheckCase {
  const char* name;
  TCodec fileCodec;
  std::vector<std::string> encoder;  // empty: nothing is sent
  // The file is written with 96 in every row, so "97" here is what makes the payload type
  // mismatch.
  const char* payloadType;           // what the sender uses
  // In the rows below 0 goes with a playable stream, 1 with a stream that has a problem, and 3
  // with silence on the port.
  int exitCode;
  // Borrowed pointers: they must outlive the test run. Literals do, and so does kNoParameterSets,
  // which is a constant at namespace scope.
  std::vector<const char*> expected;  // lines or parts of lines of the report
};

class CheckInterop : public testing::TestWithParam<TCheckCase> {};

TEST_P(CheckInterop, names_what_a_receiver_with_the_file_would_meet) {
  const char* companion = std::getenv("QUORVEL_SDP");
  if (!companion) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  // command -v exits non-zero when the shell finds no such program, so this probes the PATH
  // without running ffmpeg.
  if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const TCheckCase& c = GetParam();
  test::TTempDir dir;
  // The session file is created in the current directory, so this sends it to the temporary one.
  // Declared after dir, it is also destroyed before dir.
  test::TCurrentDirectory cd(dir.Path());
  const int port = test::FreeRtpPort();
  ASSERT_NE(port, 0);
  const TText sdp = CreateSdpFile({u"127.0.0.1", u"cam", test::ToText(std::to_string(port)), u"96", c.fileCodec});
  const std::string report = (dir / "report").string();

  // Taken before the process starts, so the time limit at the end covers start-up and shutdown as
  // well as the 4 s of listening.
  const auto start = std::chrono::steady_clock::now();
  // exec replaces the shell with the companion, so the exit status and any signal belong to check
  // itself and not to sh. Both output streams go to the report, which lets a start-up error show
  // in the failure message.
  test::TProcess check({"sh", "-c",
                        std::string("exec '") + companion + "' check --bind 127.0.0.1 --seconds 4 '" + test::fs::path(sdp).string() +
                            "' >'" + report + "' 2>&1"});
  // The listener first: a packet sent before it is bound is lost.
  for (auto end = start + 10s; !test::IsUdpPortBound(port);) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the check never bound its port";
    std::this_thread::sleep_for(20ms);
  }
  // Declared outside the if so that the sender lives on while check listens; inside the block it
  // would be destroyed before check had heard it.
  std::optional<test::TProcess> sender;
  // With an empty encoder list no sender starts, and check has to reach the end of its 4 s on its
  // own.
  if (!c.encoder.empty()) {
    // -re reads the source at its own speed, so 3 s of pattern takes about 3 s to send: 75 frames,
    // with a key frame at 0, 25 and 50, inside the 4 s listen. Without it the whole clip would go
    // out in a burst.
    std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f",
                                  "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "3"};
    // ffmpeg applies options to the next file named, so the encoder's options belong after the
    // input and before the rtp address, which comes last.
    args.insert(args.end(), c.encoder.begin(), c.encoder.end());
    for (const char* a : {"-payload_type", c.payloadType, "-f", "rtp"}) args.push_back(a);
    args.push_back("rtp://127.0.0.1:" + std::to_string(port));
    sender.emplace(args);
  }
  const auto status = check.Wait(20s);
  // Read before the status is asserted, so that a check that hangs still shows what it had
  // printed.
  const std::string text = test::ReadBytes(report);
  std::cout << text;  // the report, for the record
  ASSERT_TRUE(status.has_value()) << "the check did not end\n" << text;
  EXPECT_EQ(*status, c.exitCode) << text;
  // Tighter than the 20 s given to Wait: a check that ends by itself but far too late passes the
  // wait and fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s) << "bounded by --seconds";
  // Each part is looked for on its own, so the order of the parts in the report is not tested
  // here.
  for (const char* line : c.expected) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// Matched as it stands against the report. The "4 s" in it comes from --seconds 4 in the test
// above, so the two have to change together.
const std::string kNoParameterSets =
    "problem: no parameter sets arrived in 4 s: make the sender repeat them in-band (x264: keyint; x265: "
    "repeat-headers=1)";

// Takes the list by value and extends the copy, so the shared kH264 keeps its options for the
// other rows.
std::vector<std::string> With(std::vector<std::string> encoder, std::initializer_list<const char*> more) {
  encoder.insert(encoder.end(), more.begin(), more.end());
  return encoder;
}

// The lambda turns each row's name into the test's name, so names must be unique and made of
// letters, digits and underscores only, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Senders, CheckInterop,
    testing::Values(
        TCheckCase{"H264_repeating_its_parameter_sets", TCodec::H264, kH264, "96", 0,
                   {"payload: H.264, 320x240", "SPS ", "verdict: OK"}},
        TCheckCase{"H265_repeating_its_parameter_sets", TCodec::H265, kH265, "96", 0,
                   {"payload: H.265, 320x240", "VPS ", "verdict: OK"}},
        TCheckCase{"H264_with_parameter_sets_out_of_band", TCodec::H264, With(kH264, {"-flags", "+global_header"}),
                   "96", 1, {"SPS 0, PPS 0", kNoParameterSets.c_str(), "verdict: NOT DECODABLE (1 problem)"}},
        TCheckCase{"H265_with_parameter_sets_out_of_band", TCodec::H265,
                   {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=25:log-level=error", "-flags",
                    "+global_header"},
                   "96", 1, {"VPS 0, SPS 0, PPS 0", kNoParameterSets.c_str()}},
        // Without B-frames every packet of it also parses as H.264.
        TCheckCase{"H265_without_B_frames_with_parameter_sets_out_of_band", TCodec::H265,
                   {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=25:bframes=0:log-level=error",
                    "-flags", "+global_header"},
                   "96", 1, {"payload: H.265", "VPS 0, SPS 0, PPS 0", kNoParameterSets.c_str(),
                             "verdict: NOT DECODABLE (1 problem)"}},
        TCheckCase{"another_payload_type", TCodec::H265, kH265, "97", 1,
                   {"problem: packets carry payload type 97, the file says 96: write the file with --payload-type 97"}},
        TCheckCase{"another_codec", TCodec::H264, kH265, "96", 1,
                   {"problem: packets carry H.265, the file says H264: write the file with --codec H265"}},
        TCheckCase{"nothing_sent", TCodec::H265, {}, "96", 3, {"problem: nothing arrived on port", "verdict: NOTHING ARRIVED"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two files on two ports at once, one good and one whose sender uses another payload
// type: a report each, a summary line each, the worst exit code; and the same as JSON.
TEST(CheckInteropMany, two_files_at_once_give_two_reports_and_the_worst_exit_code) {
  const char* companion = std::getenv("QUORVEL_SDP");
  if (!companion) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (std::system("command -v ffmpeg >/dev/null && command -v python3 >/dev/null") != 0)
    GTEST_SKIP() << "needs ffmpeg and python3";
  test::TTempDir dir;
  test::TCurrentDirectory cd(dir.Path());
  const int good = test::FreeRtpPort();
  ASSERT_NE(good, 0);
  // Two above, because the port directly above a stream's is where its RTCP goes: with good at
  // 5000, 5001 takes its sender reports and other gets 5002.
  const int other = good + 2;
  // A failed ASSERT returns from this lambda only, not from the test.
  const auto write = [&](const char* name, int port) {
    // Pins the file's name and place too: run passes good.sdp and other.sdp as relative names and
    // depends on finding them there.
    ASSERT_EQ(CreateSdpFile({u"127.0.0.1", test::ToText(name), test::ToText(std::to_string(port)), u"96", TCodec::H264}),
              (dir / (std::string(name) + ".sdp")).u16string());
  };
  write("good", good);
  write("other", other);
  // One full round, done once for text and once for JSON on the same ports. Its processes are
  // locals, so they are gone before the next round binds the ports again, and the redirection
  // overwrites the previous report.
  const auto run = [&](const std::string& options) {
    const std::string report = (dir / "report").string();
    test::TProcess check({"sh", "-c", std::string("exec '") + companion + "' check --bind 127.0.0.1 --seconds 4 " +
                                          options + " good.sdp other.sdp >'" + report + "' 2>&1"});
    // Both ports must be bound before either sender starts. ASSERT cannot be used in a lambda that
    // returns a value, so a timeout comes back as status -1 with a reason for text.
    for (auto end = std::chrono::steady_clock::now() + 10s; !test::IsUdpPortBound(good) || !test::IsUdpPortBound(other);)
      if (std::chrono::steady_clock::now() > end) return std::make_pair(-1, std::string("never bound"));
    std::vector<test::TProcess> senders;
    senders.reserve(2);  // a process moved is a process killed
    for (const auto& [port, type] : {std::pair{good, "96"}, std::pair{other, "97"}}) {
      std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                    "-i", "testsrc=size=320x240:rate=25", "-t", "3"};
      args.insert(args.end(), kH264.begin(), kH264.end());
      for (const char* a : {"-payload_type", type, "-f", "rtp"}) args.push_back(a);
      args.push_back("rtp://127.0.0.1:" + std::to_string(port));
      senders.emplace_back(args);
    }
    const auto status = check.Wait(20s);
    // A check that did not end also gives -1, which none of the expected exit codes can be
    // confused with.
    return std::make_pair(status.value_or(-1), test::ReadBytes(report));
  };

  const auto [status, text] = run("");
  std::cout << text;
  // The good file alone would give 0 and the other 1; the run as a whole returns the worse.
  EXPECT_EQ(status, 1) << text;
  // The last part also pins the layout: a blank line, then the summary lines in the order the
  // files were given.
  for (const std::string& part : {"good.sdp:\nlistened on 127.0.0.1:" + std::to_string(good),
                                 "other.sdp:\nlistened on 127.0.0.1:" + std::to_string(other),
                                 std::string("problem: packets carry payload type 97, the file says 96"),
                                 std::string("\n\ngood.sdp: OK\nother.sdp: NOT DECODABLE (1)\n")})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;

  const auto [jsonStatus, json] = run("--json");
  EXPECT_EQ(jsonStatus, 1) << json;
  // Holds standard error as well, so anything check printed beside the JSON would make the Python
  // parse fail.
  test::WriteBytes(dir / "report.json", json);
  // An independent reader: Python's, as a monitoring script would read it.
  EXPECT_EQ(std::system("python3 -c 'import json, sys\n"
                        "r = json.load(open(\"report.json\"))\n"
                        "good, other = r[\"files\"]\n"
                        "assert r[\"exit_code\"] == 1, r[\"exit_code\"]\n"
                        "assert good[\"verdict\"] == \"OK\" and good[\"exit_code\"] == 0 and good[\"problems\"] == []\n"
                        "assert good[\"stream\"][\"packets\"] > 50 and good[\"payload\"][\"width\"] == 320\n"
                        "assert good[\"stream\"][\"lost\"] == 0 and good[\"stream\"][\"dropped_here\"] == 0\n"
                        // ffmpeg's sender reports, on the port above the stream's.
                        "assert good[\"rtcp_beside\"] >= 1 and good[\"rtcp\"] == 0, r\n"
                        "assert good[\"stream\"][\"rtcp\"][\"sender_reports\"] >= 1, good[\"stream\"]\n"
                        "assert other[\"verdict\"] == \"NOT DECODABLE\" and other[\"exit_code\"] == 1\n"
                        "assert other[\"problems\"] == [{\"kind\": \"payload_type\", "
                        "\"problem\": \"packets carry payload type 97, the file says 96\", "
                        "\"fix\": \"write the file with --payload-type 97\"}], other[\"problems\"]\n"
                        "assert other[\"payload_types\"] == [{\"payload_type\": 97, \"packets\": other[\"stream\"][\"packets\"]}]\n"
                        "'"),
            0)
      << json;
}

// A flood of what anyone who reaches the port can send: random SSRCs, sequence numbers
// and timestamps from 256 source ports, STAP-A packets of one-byte SPS units, datagrams
// that are not RTP. The tables stay at their bounds, and what is past them is counted.
TEST(CheckInteropFlood, a_flood_of_forged_streams_keeps_the_tables_at_their_bounds) {
  const char* companion = std::getenv("QUORVEL_SDP");
  // A path fixed at build time, unlike the companion's, which comes from the environment.
  const char* sender = QUORVEL_RTP_SENDER;
  if (!companion) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "needs python3";
  test::TTempDir dir;
  test::TCurrentDirectory cd(dir.Path());
  const int port = test::FreeRtpPort();
  ASSERT_NE(port, 0);
  CreateSdpFile({u"127.0.0.1", u"cam", test::ToText(std::to_string(port)), u"96", TCodec::H264});
  test::TProcess check({"sh", "-c", std::string("exec '") + companion + "' check --bind 127.0.0.1 --seconds 3 --json cam.sdp >report.json"});
  for (auto end = std::chrono::steady_clock::now() + 10s; !test::IsUdpPortBound(port);)
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the check never bound its port";
  // std::system returns only when the sender has finished, while check goes on listening in its
  // own process.
  ASSERT_EQ(std::system((std::string("'") + sender + "' " + std::to_string(port) + " 50000 2 --hostile >/dev/null").c_str()), 0);
  // Only that check ended is asserted; its exit code is not looked at.
  ASSERT_TRUE(check.Wait(20s).has_value());
  // A failed assert makes Python exit non-zero, which is what the comparison with 0 catches. More
  // than 10000 datagrams must have arrived, so the tables had every chance to fill: 16 senders and
  // 16 SSRCs are listed, and the rest must show up in the two "other" counters. The script sits in
  // single quotes for the shell, so it may contain none itself.
  EXPECT_EQ(std::system("python3 -c 'import json\n"
                        "r = json.load(open(\"report.json\"))\n"
                        "s = r[\"stream\"]\n"
                        "assert r[\"datagrams\"] > 10000, r[\"datagrams\"]\n"
                        "assert len(r[\"senders\"]) == 16 and r[\"other_senders_datagrams\"] > 0, r[\"senders\"]\n"
                        "assert s[\"ssrcs\"] == 16 and s[\"other_ssrcs_packets\"] > 0, s\n"
                        "assert r[\"not_rtp\"] > 0\n"
                        "'"),
            0)
      << test::ReadBytes(dir / "report.json");
}

}  // namespace
}  // namespace quorvel
