// quorvel-sdp check where no sender is needed: the checks that cannot run, and a port
// where nothing arrives, on each build (natively and under Wine through Winsock).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "companion/CheckReport.h"
#include "companion/HostSenders.h"
#include "packet/Base64.h"
#include "support/TestSupport.h"
#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

// Tests the check command from outside and its reports from inside. The first two tests run the
// program that QUORVEL_SDP names on small SDP files, then judge its exit code and printed text;
// without that variable they skip. The second also encodes a clip, has a host sender stream it in
// the background while check listens, and measures the colour of the snapshot. The third starts no
// program: it feeds hand-built RTP packets to a TObservation, passes that to CheckStream, and
// compares the resulting text with what JsonReport makes of the same result.
TEST(CompanionCheck, says_why_it_cannot_check_and_when_nothing_arrived) {
  const char* companion = std::getenv("QUORVEL_SDP");
  if (!companion) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  test::TTempDir dir;
  // The cases name their files relative to this directory. Being declared after dir, cd is
  // destroyed before it.
  test::TCurrentDirectory cd(dir.Path());
  // The port field is "abc" where a number belongs, so this file has to be refused before any
  // listening.
  test::WriteBytes(dir / "text.sdp", "v=0\r\ns=text\r\nm=video abc RTP/AVP 96\r\n");
  // A port of its own for this run; loopback only.
  const int port = 30000 + static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 10000) * 2;
  // The port is even and between 30000 and 49998, so the port + 4 and port + 6 used further down
  // still fit in 16 bits.
  test::WriteBytes(dir / "cam.sdp", "v=0\r\nc=IN IP4 127.0.0.1\r\nm=video " + std::to_string(port) +
                                        " RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n");
  // A lone E9 byte is not valid UTF-8. The last case expects it in the JSON as EF BF BD, the
  // replacement character U+FFFD.
  test::WriteBytes(dir / "latin.sdp", "v=0\r\nc=IN IP4 127.0.0.1\r\nm=video " + std::to_string(port) +
                                          " RTP/AVP 96\r\na=rtpmap:96 H\xE9/90000\r\n");
  // Shares cam.sdp's port on purpose: one check of both files must be refused, although their
  // payload types differ.
  test::WriteBytes(dir / "same.sdp", "v=0\r\nc=IN IP4 127.0.0.1\r\nm=video " + std::to_string(port) + " RTP/AVP 97\r\n");
  // Exit code 2 stands for a check that could not run, 3 for one that ran and received nothing. No
  // cam.pcap is ever written, so the cases naming it also show that option errors are reported
  // ahead of a failure to read the capture.
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    // Only a part of the output has to match. It is a std::string because one case builds its text
    // from the port chosen for this run.
    std::string output;  // in standard output or standard error
  } cases[] = {
      {{"check", "missing.sdp"}, 2, "quorvel-sdp: File not found: missing.sdp"},
      // A path from the root is a file on Windows too, never an option spelled /name.
      {{"check", "/quorvel-missing/cam.sdp"}, 2, ": /quorvel-missing/cam.sdp"},
      {{"check", "text.sdp"}, 2, "cannot check the stream: its m= line names no port"},
      {{"check", "cam.sdp", "--seconds", "0"}, 2, "--seconds"},
      {{"check", "cam.sdp", "--seconds", "nan"}, 2, "--seconds: \"nan\" is not a number of seconds"},
      {{"check", "cam.sdp", "--seconds", "inf"}, 2, "--seconds"},
      {{"check", "cam.sdp", "--seconds", "1e999"}, 2, "--seconds"},
      {{"check", "cam.sdp", "--seconds", "5s"}, 2, "--seconds"},
      {{"check", "cam.sdp", "--seconds=", "--bind", "127.0.0.1"}, 2, "--seconds: \"\" is not"},
      {{"check", "cam.sdp", "same.sdp"}, 2, "cam.sdp and same.sdp both name port " + std::to_string(port)},
      {{"check", "cam.sdp", "same.sdp", "--snapshot", "cam.png"}, 2, "give one file"},
      {{"check", "cam.sdp", "--capture", "lo", "--pcap", "cam.pcap"}, 2, "--capture excludes --pcap"},
      {{"learn", "--seconds", "3"}, 2, "--port is required"},
      {{"replay", "cam.pcap", "--to", "localhost:5004"}, 2, "--to: ADDR:PORT, an address and a port"},
      // The Windows builds too: Npcap's wpcap.dll reads captures; Wine's reads none, and
      // says why.
      {{"learn", "--pcap", "cam.pcap", "--stdout"}, 2, "--stdout prints one description: give one port"},
      {{"check", "cam.sdp", "--pcap", "missing.pcap"}, 2, "missing.pcap: cannot read the capture: "},
      {{"learn", "--pcap", "cam.sdp"}, 2, "cam.sdp: cannot read the capture: "},
      {{"replay", "cam.sdp", "--to", "127.0.0.1:5004"}, 2, "cam.sdp: cannot read the capture: "},
      // Nothing to decode: the verdict's code, and no picture.
      {{"check", "cam.sdp", "--bind", "127.0.0.1", "--seconds", "0.5", "--snapshot", "cam.png"}, 3,
       "warning: no picture for cam.png: no key frame was decoded"},
#ifndef _WIN32
      {{"check", "cam.sdp", "--capture", "quorvel0"}, 2, "cannot capture on quorvel0: no such interface"},
#endif
      {{"check", "cam.sdp", "--bind", "127.0.0.1", "--seconds", "0.5"}, 3, "verdict: NOTHING ARRIVED"},
      // Bytes that are not UTF-8 in the file: JSON text all the same.
      {{"check", "latin.sdp", "--bind", "127.0.0.1", "--seconds", "0.5", "--json"}, 3, "\"encoding\": \"H\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    // Index 1 is read unguarded, so each case needs at least two arguments; the third and fourth
    // are optional.
    SCOPED_TRACE(c.arguments[1] + " " + (c.arguments.size() > 2 ? c.arguments[2] : "") + " " +
                 (c.arguments.size() > 3 ? c.arguments[3] : ""));
    const auto start = std::chrono::steady_clock::now();
    const test::TRun run = test::RunProgram(companion, c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.output), std::string::npos) << run.out << run.err;
    // Catches a refusal that comes only after a long wait. The time is compared once RunProgram
    // has returned, so this line does not itself end a run that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  // A camera's file: its verdict is its worst section's, and so are the problems beside it.
  test::WriteBytes(dir / "camera.sdp", "v=0\r\nc=IN IP4 127.0.0.1\r\nm=video " + std::to_string(port + 4) +
                                           " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\nm=audio " + std::to_string(port + 6) +
                                           " RTP/AVP 0\r\n");
  const test::TRun run = test::RunProgram(companion, {"check", "camera.sdp", "--bind", "127.0.0.1", "--seconds", "0.5", "--json"});
  EXPECT_EQ(run.exitCode, 3) << run.err;
  // Parsing starts at the first brace, skipping any text before it. With no brace, min turns npos
  // into the size and substr gives an empty string instead of throwing. The false argument makes
  // bad JSON a discarded value, which the next assertion reports together with the output.
  const auto json = nlohmann::json::parse(run.out.substr(std::min(run.out.find('{'), run.out.size())), nullptr, false);
  ASSERT_TRUE(json.is_object()) << run.out;
  EXPECT_EQ(json["verdict"], "NOTHING ARRIVED");
  // One problem for each silent section, video first. This must be an ASSERT, since the next line
  // reads index 1.
  ASSERT_EQ(json["problems"].size(), 2u) << json.dump(2);
  EXPECT_NE(json["problems"][1]["problem"].get<std::string>().find(std::to_string(port + 6)), std::string::npos);
}

// A real stream's key frames through the build's decoder, on each build, and the last
// one's picture in the colour sent.
class CompanionCheckSenders : public test::THostSenders {};

TEST_F(CompanionCheckSenders, decodes_the_key_frames_where_the_build_has_a_decoder) {
  const int port = 31000 + static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000) * 2;
  test::WriteBytes(dir / "cam.sdp", "v=0\r\nc=IN IP4 127.0.0.1\r\nm=video " + std::to_string(port) +
                                        " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
  // Six seconds at 25 frames/s make 150 frames, with at most 25 from one key frame to the next.
  // repeat-headers puts the parameter sets before each key frame, so a listener that joins midway
  // can still decode.
  ASSERT_EQ(test::RunHost("cd '" + host + "' && ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "
                          "color=c=0x2040c0:size=160x120:rate=25 -t 6 -c:v libx264 -preset ultrafast -g 25 "
                          "-x264-params repeat-headers=1 -f h264 clip.h264"),
            0);
  // The sleep gives check time to start listening before the first packet. The trailing & makes
  // the shell return 0 at once, so this assertion does not show that the sender worked; a failed
  // sender appears only in the verdict.
  ASSERT_EQ(test::RunHost("cd '" + host + "' && (sleep 1; '" QUORVEL_SOURCE_DIR "/tests/interop/send-annexb' clip.h264 h264 " +
                          std::to_string(port) + " 96 25 --every-parameter-set) >/dev/null 2>&1 &"),
            0);
  const test::TRun run =
      test::RunProgram(companion, {"check", "cam.sdp", "--bind", "127.0.0.1", "--seconds", "4", "--snapshot", "cam.png"});
  test::RunHost("pkill -f '" + host + "/clip[.]h264'");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // The size text sought next ends in a newline, so a decoder's complaint added after the size, as
  // in the last test's "; the decoder said: ", would fail it as well.
  EXPECT_NE(run.out.find("verdict: OK"), std::string::npos) << run.out;
  // The Windows builds too: their decoder's DLLs are beside the exe.
  EXPECT_NE(run.out.find(" key frames, 160x120\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("refused"), std::string::npos) << run.out;
  // The picture's mean colour, by the host's ffmpeg: the blue sent, within the codec's error.
  ASSERT_EQ(test::RunHost("cd '" + host + "' && ffmpeg -hide_banner -loglevel error -nostdin -i cam.png "
                          "-vf scale=1:1 -pix_fmt rgb24 -f rawvideo -y mean.rgb"),
            0);
  // Scaled to a single pixel in rgb24, the picture is exactly three bytes: red, green, blue.
  const std::string mean = test::ReadBytes(dir / "mean.rgb");
  ASSERT_EQ(mean.size(), 3u);
  const int sent[] = {0x20, 0x40, 0xc0};
  // The cast matters where char is signed: blue 0xc0 is 192 but would read as -64. With a
  // tolerance of 12, blue may be 180 to 204.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(static_cast<unsigned char>(mean[i]), sent[i], 12) << "channel " << i;
}

// The JSON report carries the text report's figures, each the same: a stream with loss,
// reordering, a duplicate, dropped datagrams, parameter sets and a wrong payload type.
TEST(CompanionCheck, the_json_report_carries_the_figures_of_the_text_report) {
  using namespace inspect;
  const std::vector<std::uint8_t> sps{0x67, 0x64, 0x00, 0x0D, 0xAC, 0xD9, 0x41, 0x41, 0xFB, 0x01, 0x10};
  const std::vector<std::uint8_t> pps{0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
  // Builds a 12-byte RTP header, numbers in big-endian order, followed by the payload. The marker
  // is the top bit of the second byte, so payload type 97 becomes 0xE1 with it. The last four
  // bytes are the SSRC, 0x12345678, which the decoding result below must use as its key.
  const auto rtp = [](std::uint16_t sequence, std::uint32_t timestamp, bool marker, std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> p{0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 97),
                                static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                                static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp),
                                0x12, 0x34, 0x56, 0x78};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
  };
  // An H.264 aggregation packet: one type byte, then each unit behind a 16-bit length. The high
  // length byte is written as 0, so a unit must stay under 256 bytes; here the lengths are 11 and
  // 6, 22 bytes in all.
  std::vector<std::uint8_t> stapA{0x18, 0x00, static_cast<std::uint8_t>(sps.size())};
  stapA.insert(stapA.end(), sps.begin(), sps.end());
  stapA.insert(stapA.end(), {0x00, static_cast<std::uint8_t>(pps.size())});
  stapA.insert(stapA.end(), pps.begin(), pps.end());
  TObservation observed;
  double at = 0;
  // Two packets make a frame: n = 4 and n = 5 both get timestamp 7200, and the odd one carries the
  // marker. A step of 3600 is 40 ms at 90 kHz, or 25 frames/s. Arrival times advance by 20, 23 or
  // 26 ms, so that jitter is not zero. Calls must be made in arrival order, because at
  // accumulates.
  const auto add = [&](std::uint16_t n, std::vector<std::uint8_t> payload) {
    observed.Add(rtp(n, n / 2 * 3600u, n % 2 == 1, std::move(payload)), {0x7F000001, 40000}, at += 0.02 + n % 3 * 0.003);
  };
  // Of 200 sequence numbers three are left out, and 120 is sent twice: 200 - 3 + 1 = 198 packets.
  for (std::uint16_t n = 0; n < 200; ++n) {
    if (n == 50 || n == 51 || n == 52) continue;  // lost
    if (n == 80) add(81, {0x41, 0x9A});           // out of order
    // Already sent, just ahead of 80.
    if (n == 81) continue;
    // Parameter sets go out at 0, 100 and 150, each followed by a key frame slice with the same
    // timestamp. The group due at 50 falls into the loss.
    add(n, n % 50 == 0 ? stapA : n % 50 == 1 ? std::vector<std::uint8_t>{0x65, 0x88, 0x80} : std::vector<std::uint8_t>{0x41, 0x9A});
    if (n == 120) add(n, {0x41, 0x9A});  // again
  }
  // Announces payload type 96 while the packets carry 97.
  const TDescription description{5004, 96, "H264", "127.0.0.1", {}, {}, {}};
  // The 2 comes back as dropped_here, and 212992 bytes as 208 KiB.
  const TListening listening{"127.0.0.1", 4, 2, 212992, true};
  TDecoding decoding;
  decoding.decoder = true;
  // Filled in by hand, not by a decoder, so these counts need not agree with the packets above.
  decoding.streams[{0x12345678, TVideoCodec::H264}] = {4, 3, TPictureSize{320, 240}, "error while decoding MB 0 0"};
  const TCheckResult result = CheckStream(description, observed, listening, std::nullopt, &decoding);
  std::string text;
  for (const std::string& line : result.report) text += line + "\n";
  for (const TProblem& problem : result.problems) text += "problem: " + Words(problem, TSaying::Check).Text() + "\n";
  text += result.verdictLine + "\n";
  // Without the false argument used earlier, malformed JSON throws here and fails the test.
  const auto json = nlohmann::json::parse(companion::JsonReport("cam.sdp", description, {"127.0.0.1", false, "0.0.0.0"}, observed,
                                                     listening, result));
  const auto& stream = json["stream"];
  const auto& payload = json["payload"];
  // For whole figures only, since a fraction would be cut off. Jitter, gap, rates and the like go
  // through Fixed with the text report's number of decimals.
  const auto number = [](const nlohmann::json& v) { return std::to_string(v.get<std::int64_t>()); };
  // The text report's wording with the JSON's figures put in, so a figure that differs between the
  // two reports leaves its line unfound.
  const std::string expected[] = {
      "datagrams: " + number(json["datagrams"]) + " from 127.0.0.1:40000",
      "payload types: 97 (" + number(json["payload_types"][0]["packets"]) + " packets)",
      "stream SSRC " + stream["ssrc"].get<std::string>() + ": " + number(stream["packets"]) + " packets, " +
          number(stream["lost"]) + " lost, " + number(stream["out_of_order"]) + " out of order, " +
          number(stream["markers"]) + " with the marker bit",
      "arrival: jitter " + Fixed(stream["jitter_ms"], 1) + " ms, largest gap " + Fixed(stream["largest_gap_ms"], 0) +
          " ms, " + number(stream["duplicates"]) + " duplicate, " + Fixed(stream["bit_rate"].get<double>() / 1e6, 2) +
          " Mbit/s",
      "lost on the way: " + number(stream["lost_on_the_way"]) + "; dropped here, receive buffer full: " +
          number(stream["dropped_here"]),
      "receive buffer: " + std::to_string(json["receive_buffer"]["bytes"].get<int>() / 1024) + " KiB",
      "payload: " + payload["codec"].get<std::string>() + ", " + number(payload["width"]) + "x" +
          number(payload["height"]) + ", " + Fixed(stream["frame_rate"], 1) + " frames/s",
      "parameter sets in-band: SPS " + number(payload["sps"]) + ", PPS " + number(payload["pps"]),
      "key frames: " + number(payload["key_frames"]),
      "decoded: " + number(json["decoded"]["decoded"]) + " of " + number(json["decoded"]["key_frames"]) +
          " key frames, " + number(json["decoded"]["width"]) + "x" + number(json["decoded"]["height"]) +
          "; the decoder said: " + json["decoded"]["refusal"].get<std::string>(),
      "problem: " + json["problems"][0]["problem"].get<std::string>() + ": " + json["problems"][0]["fix"].get<std::string>(),
      "verdict: " + json["verdict"].get<std::string>() + " (1 problem)",
  };
  // A substring search: the order of lines and any further lines in the report do not matter.
  for (const std::string& line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // And the figures are the stream's, not only alike.
  EXPECT_EQ(stream["packets"], 198);
  EXPECT_EQ(stream["lost"], 3);
  EXPECT_EQ(stream["dropped_here"], 2);
  // The three missing numbers, 50 to 52, less the two counted as dropped here.
  EXPECT_EQ(stream["lost_on_the_way"], 1);
  EXPECT_EQ(stream["duplicates"], 1);
  EXPECT_EQ(payload["width"], 320);
  EXPECT_EQ(json["decoded"]["decoded"], 3);
  // The stream arrived but has a problem, unlike the 0 of an OK verdict and the 2 and 3 of the
  // first test.
  EXPECT_EQ(json["exit_code"], 1);
  EXPECT_EQ(json["problems"].size(), 1u);
}

}  // namespace
}  // namespace quorvel
