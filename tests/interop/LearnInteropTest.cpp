// quorvel-sdp learn against real senders on loopback ports: the file it learns is the
// one write makes for the sender's values, and with --parameter-sets a receiver that
// joins a stream which never repeats its parameter sets decodes it.

#include <gtest/gtest.h>

#include <regex>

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

using test::Gstreamer;
using test::LearnWhileSending;

std::vector<std::string> Ffmpeg(const std::vector<std::string>& encoder, const std::string& payloadType, int port) {
  std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                "-i", "testsrc=size=320x240:rate=25", "-t", "8"};
  args.insert(args.end(), encoder.begin(), encoder.end());
  for (const std::string& a : {std::string("-payload_type"), payloadType, std::string("-f"), std::string("rtp")})
    args.push_back(a);
  args.push_back("rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200");
  return args;
}

struct TSenderCase {
  const char* name;
  const char* program;  // what must be installed
  std::string codec, payloadType;
};

class LearnInterop : public testing::TestWithParam<TSenderCase> {};

TEST_P(LearnInterop, learns_the_file_write_makes_for_the_senders_values) {
  const TSenderCase& c = GetParam();
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have(c.program)) GTEST_SKIP() << c.program << " is not installed";
  test::TTempDir dir;
  test::TCurrentDirectory cd(dir.Path());
  const int port = test::FreeRtpPort();
  ASSERT_NE(port, 0);
  const std::vector<std::string> encoder =
      c.codec == "H264" ? std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}
                        : std::vector<std::string>{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                                   "keyint=25:repeat-headers=1:log-level=error"};
  const auto [status, printed] =
      LearnWhileSending(dir.Path(), port, "--port " + std::to_string(port),
                        std::string(c.program) == "ffmpeg" ? Ffmpeg(encoder, c.payloadType, port)
                                                           : Gstreamer(c.codec, c.payloadType, port));
  std::cout << printed;  // for the record
  ASSERT_EQ(status, 0) << printed;
  const std::string name = "stream-" + std::to_string(port);
  EXPECT_NE(printed.find(", payload type " + c.payloadType + ", H." + c.codec.substr(1) + ", 320x240, 25.0 frames/s"),
            std::string::npos)
      << printed;
  test::fs::create_directory(dir / "written");
  const TText written = CreateSdpFileIn(test::ToText(dir / "written"), {u"127.0.0.1", test::ToText(name),
                                                                      test::ToText(std::to_string(port)),
                                                                      test::ToText(c.payloadType),
                                                                      c.codec == "H264" ? TCodec::H264 : TCodec::H265});
  EXPECT_EQ(test::ReadBytes(dir / (name + ".sdp")), test::ReadBytes(test::ToPath(written)));
}

INSTANTIATE_TEST_SUITE_P(Senders, LearnInterop,
                         testing::Values(TSenderCase{"ffmpeg_H264_96", "ffmpeg", "H264", "96"},
                                         TSenderCase{"ffmpeg_H265_97", "ffmpeg", "H265", "97"},
                                         TSenderCase{"gstreamer_H264_98", "gst-launch-1.0", "H264", "98"},
                                         TSenderCase{"gstreamer_H265_111", "gst-launch-1.0", "H265", "111"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The formats other than H.264's and H.265's RTP (Motion JPEG, VP8, VP9, MPEG-2 TS), each
// from ffmpeg and from GStreamer: learned as ffmpeg's own -sdp_file has them (Motion
// JPEG's and MPEG-2 TS's static types with no rtpmap, VP8's and VP9's rtpmaps), and a receiver with the learned file decodes them.
struct TFrameFormat {
  const char* name;
  const char* codec;
  int payloadType;
  std::vector<std::string> ffmpeg;  // its encoder
  std::string gstreamer;            // its caps, encoder and payloader
  std::string section;              // after the m= line
  // ffmpeg's muxer; of rtp_mpegts, ffmpeg writes no -sdp_file ("No output streams in the SDP").
  std::string muxer = "rtp";
};
class FrameFormatsInterop : public testing::TestWithParam<TFrameFormat> {};

TEST_P(FrameFormatsInterop, learned_as_ffmpeg_describes_them_and_ffmpeg_decodes_them) {
  if (!Companion() || !Have("ffmpeg") || !Have("gst-launch-1.0")) GTEST_SKIP() << "needs the companion, ffmpeg and GStreamer";
  const TFrameFormat& format = GetParam();
  for (const bool fromFfmpeg : {true, false}) {
    SCOPED_TRACE(std::string(format.codec) + (fromFfmpeg ? " from ffmpeg" : " from GStreamer"));
    const auto ffmpeg = [&](int port, const std::string& seconds, const std::string& sdpFile) {
      std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                    "-i", "testsrc=size=320x240:rate=25", "-t", seconds};
      args.insert(args.end(), format.ffmpeg.begin(), format.ffmpeg.end());
      if (!sdpFile.empty() && format.muxer == "rtp") args.insert(args.end(), {"-sdp_file", sdpFile});
      args.insert(args.end(), {"-f", format.muxer, "rtp://127.0.0.1:" + std::to_string(port)});
      return args;
    };
    const auto gstreamer = [&](int port, const std::string& seconds) {
      return std::vector<std::string>{"sh", "-c",
                                      "exec gst-launch-1.0 -q videotestsrc is-live=true num-buffers=" +
                                          std::to_string(std::stoi(seconds) * 25) + " ! " + format.gstreamer +
                                          " ! udpsink host=127.0.0.1 port=" + std::to_string(port) + " >/dev/null 2>&1"};
    };
    test::TTempDir dir;
    const int port = test::FreeRtpPort();
    const std::string own = (dir / "ffmpeg.sdp").string();
    const auto [status, printed] = LearnWhileSending(
        dir.Path(), port, "--port " + std::to_string(port) + " --name cam --directory '" + dir.Path().string() + "'",
        fromFfmpeg ? ffmpeg(port, "6", own) : gstreamer(port, "6"));
    ASSERT_EQ(status, 0) << printed;
    EXPECT_NE(printed.find(", payload type " + std::to_string(format.payloadType) + ", " + format.codec +
                           ", 320x240, 25.0 frames/s"),
              std::string::npos)
        << printed;
    const std::string learned = test::ReadBytes(dir / "cam.sdp");
    const std::string media = "m=video " + std::to_string(port) + " RTP/AVP " + std::to_string(format.payloadType) + "\r\n";
    EXPECT_TRUE(learned.ends_with(media + format.section)) << learned;
    if (fromFfmpeg && format.muxer == "rtp") {
      const std::string theirs = test::ReadBytes(own);
      EXPECT_NE(theirs.find(media), std::string::npos) << theirs;
      if (format.section.empty()) EXPECT_EQ(theirs.find("a=rtpmap"), std::string::npos) << theirs;
      else EXPECT_NE(theirs.find(format.section), std::string::npos) << theirs;
    }
    // ffmpeg with the learned file, the sender started again.
    const std::string raw = (dir / "frames.gray").string();
    TProcess receiver({"sh", "-c",
                       "exec ffmpeg -hide_banner -nostdin -loglevel quiet -protocol_whitelist file,udp,rtp -i '" +
                           (dir / "cam.sdp").string() + "' -frames:v 25 -f rawvideo -pix_fmt gray -y '" + raw + "'"});
    for (auto end = std::chrono::steady_clock::now() + 10s; !test::IsUdpPortBound(port);) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "ffmpeg did not listen";
      std::this_thread::sleep_for(20ms);
    }
    TProcess send(fromFfmpeg ? ffmpeg(port, "4", "") : gstreamer(port, "4"));
    send.Wait(20s);
    receiver.Wait(30s);
    ASSERT_TRUE(test::fs::exists(raw));
    EXPECT_GE(test::fs::file_size(raw) / (320 * 240), 20u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, FrameFormatsInterop,
    testing::Values(TFrameFormat{"mjpeg", "Motion JPEG", 26, {"-c:v", "mjpeg", "-huffman", "default", "-pix_fmt", "yuvj420p"},
                                 "video/x-raw,width=320,height=240,framerate=25/1,format=I420 ! jpegenc ! rtpjpegpay", ""},
                    TFrameFormat{"vp8", "VP8", 96, {"-c:v", "libvpx", "-deadline", "realtime", "-g", "25", "-payload_type", "96"},
                                 "video/x-raw,width=320,height=240,framerate=25/1 ! vp8enc deadline=1 keyframe-max-dist=25 ! "
                                 "rtpvp8pay pt=96",
                                 "a=rtpmap:96 VP8/90000\r\n"},
                    TFrameFormat{"vp9", "VP9", 96,
                                 {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-g", "25", "-strict", "experimental",
                                  "-payload_type", "96"},
                                 "video/x-raw,width=320,height=240,framerate=25/1,format=I420 ! vp9enc deadline=1 "
                                 "keyframe-max-dist=25 ! rtpvp9pay pt=96",
                                 "a=rtpmap:96 VP9/90000\r\n"},
                    // As ffmpeg would describe type 33: its m= line alone (RFC 3551's MP2T).
                    TFrameFormat{"mp2t", "MPEG-2 TS", 33, {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"},
                                 "video/x-raw,width=320,height=240,framerate=25/1 ! x264enc tune=zerolatency "
                                 "key-int-max=25 ! h264parse ! mpegtsmux ! rtpmp2tpay",
                                 "", "rtp_mpegts"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sender that sends its parameter sets once, at the start, and never again: a
// receiver that joins later decodes nothing with the plain file, and the stream with
// the file learned from that start.
class ParameterSetsInterop : public testing::TestWithParam<std::string> {};

int FramesDecoded(const test::fs::path& dir, const TText& sdp, const std::string& sendOnce, int port) {
  const std::string raw = (dir / "frames.gray").string();
  test::fs::remove(raw);
  TProcess receiver({"sh", "-c",
                     "exec ffmpeg -hide_banner -nostdin -loglevel quiet -protocol_whitelist file,udp,rtp -i '" +
                         test::fs::path(sdp).string() + "' -frames:v 25 -f rawvideo -pix_fmt gray -y '" + raw + "'"});
  for (auto end = std::chrono::steady_clock::now() + 10s; !test::IsUdpPortBound(port);) {
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(20ms);
  }
  TProcess send({"sh", "-c", sendOnce + " --no-parameter-sets"});  // joined after they went by
  send.Wait(20s);
  // ffmpeg ends by itself at its 25th frame; on a busy machine its probing of the stream
  // ends well after the sender, with the rest still in its socket.
  receiver.Wait(30s);
  return test::fs::exists(raw) ? static_cast<int>(test::fs::file_size(raw) / (320 * 240)) : 0;
}

TEST_P(ParameterSetsInterop, a_receiver_joining_later_decodes_with_the_learned_sets_and_not_without) {
  const std::string& codec = GetParam();
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TTempDir dir;
  test::TCurrentDirectory cd(dir.Path());
  const int port = test::FreeRtpPort();
  ASSERT_NE(port, 0);
  const std::string file = (dir / ("clip." + codec)).string();
  const std::string encoder = codec == "h264" ? "-c:v libx264 -preset ultrafast -g 25 -f h264"
                                              : "-c:v libx265 -preset ultrafast -x265-params keyint=25:bframes=0:log-level=error -f hevc";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=320x240:rate=25 -t 4 " +
                         encoder + " -y '" + file + "'").c_str()),
            0);
  const std::string sendOnce = std::string("exec '") + QUORVEL_SOURCE_DIR + "/tests/interop/send-annexb' '" +
                               file + "' " + codec + " " + std::to_string(port) + " 96 25";
  const std::string port_ = std::to_string(port);

  // Learned from the start of the stream.
  const auto [status, printed] =
      LearnWhileSending(dir.Path(), port, "--port " + port_ + " --name learned --parameter-sets", {"sh", "-c", sendOnce});
  std::cout << printed;
  ASSERT_EQ(status, 0) << printed;
  const std::string learned = test::ReadBytes(dir / "learned.sdp");
  // H.265's profile, tier and level from the SPS: libx265 codes testsrc's RGB as 4:4:4,
  // the Range Extensions profile (4), which a receiver would take for Main without it.
  EXPECT_NE(learned.find(codec == "h264" ? "a=fmtp:96 packetization-mode=1;profile-level-id="
                                         : "a=fmtp:96 profile-id=4;tier-flag=0;level-id=60;sprop-vps="),
            std::string::npos)
      << learned;
  const TCodec fileCodec = codec == "h264" ? TCodec::H264 : TCodec::H265;
  const TText plain = CreateSdpFileIn(test::ToText(dir.Path()), {u"127.0.0.1", u"plain", test::ToText(port_), u"96", fileCodec});

  // check agrees: with the sets in the file, none are needed in-band.
  const std::string report = (dir / "check.out").string();
  TProcess check({"sh", "-c", std::string("exec '") + Companion() + "' check --bind 127.0.0.1 --seconds 3 learned.sdp >'" +
                                  report + "' 2>&1"});
  for (auto end = std::chrono::steady_clock::now() + 10s; !test::IsUdpPortBound(port);) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(20ms);
  }
  TProcess send({"sh", "-c", sendOnce + " --no-parameter-sets"});
  EXPECT_EQ(check.Wait(20s), 0) << test::ReadBytes(report);
  send.Wait(20s);  // one stream at a time on the port

  const int withSets = FramesDecoded(dir.Path(), test::ToText(dir / "learned.sdp"), sendOnce, port);
  const int without = FramesDecoded(dir.Path(), plain, sendOnce, port);
  std::cout << "frames decoded after joining: " << withSets << " with the learned file, " << without
            << " with the plain one\n";
  EXPECT_EQ(withSets, 25);
  EXPECT_EQ(without, 0);

  // A sender whose sets never arrive: no file, and the fix.
  test::fs::remove(dir / "learned.sdp");
  const auto [never, said] = LearnWhileSending(dir.Path(), port, "--port " + port_ + " --name learned --parameter-sets --seconds 2",
                                               {"sh", "-c", sendOnce + " --no-parameter-sets"});
  EXPECT_EQ(never, 1) << said;
  EXPECT_NE(said.find("no parameter sets arrived in 2 s: start or restart the sender while learn listens"),
            std::string::npos)
      << said;
  EXPECT_FALSE(test::fs::exists(dir / "learned.sdp"));
}

INSTANTIATE_TEST_SUITE_P(Codecs, ParameterSetsInterop, testing::Values("h264", "h265"),
                         [](const auto& info) { return info.param; });

// H.265's profile, tier and level as x265 codes them, declared by the learned file: each
// decoded by ffmpeg and by the GStreamer pipeline learn prints, from a sender that never
// repeats its sets; and a file that declares another level is a problem check names.
struct TProfileCase {
  const char* name;
  const char* encoding;  // ffmpeg's options for it
  const char* declared;  // the fmtp's start
  const char* otherLevel;  // a level-id the stream is not
};
class ProfileInterop : public testing::TestWithParam<TProfileCase> {};

TEST_P(ProfileInterop, the_learned_file_declares_the_stream_and_receivers_decode_it) {
  const TProfileCase& c = GetParam();
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg") || !Have("gst-launch-1.0")) GTEST_SKIP() << "needs ffmpeg and GStreamer";
  test::TTempDir dir;
  test::TCurrentDirectory cd(dir.Path());
  const int port = test::FreeRtpPort();
  ASSERT_NE(port, 0);
  const std::string clip = (dir / "clip.h265").string(), port_ = std::to_string(port);
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=320x240:rate=25 -t 4 " +
                         std::string(c.encoding) + " -c:v libx265 -preset ultrafast -f hevc -y '" + clip + "'").c_str()),
            0);
  const std::string sendOnce = std::string("exec '") + QUORVEL_SOURCE_DIR + "/tests/interop/send-annexb' '" + clip +
                               "' h265 " + port_ + " 96 25";
  const auto [status, printed] = LearnWhileSending(
      dir.Path(), port, "--port " + port_ + " --name cam --parameter-sets --for gstreamer --directory .",
      {"sh", "-c", sendOnce});
  ASSERT_EQ(status, 0) << printed;
  const std::string learned = test::ReadBytes(dir / "cam.sdp");
  std::cout << learned;
  EXPECT_NE(learned.find(std::string("a=fmtp:96 ") + c.declared + ";sprop-vps="), std::string::npos) << learned;

  const int ffmpeg = FramesDecoded(dir.Path(), test::ToText(dir / "cam.sdp"), sendOnce, port);
  // The printed pipeline, run as it is, the pictures counted instead of shown.
  const long gstreamer =
      test::GstreamerFrames(dir.Path(), test::ReadBytes(dir / "cam.gst"), port, {"sh", "-c", sendOnce + " --no-parameter-sets"});
  ASSERT_GE(gstreamer, 0) << "the pipeline never bound its port";
  std::cout << c.name << ": ffmpeg decoded " << ffmpeg << " frames, GStreamer " << gstreamer << "\n";
  EXPECT_EQ(ffmpeg, 25);
  EXPECT_GE(gstreamer, 90);

  // The same file declaring another level: check names the difference.
  std::string other = learned;
  const std::size_t level = other.find("level-id=") + 9;
  other.replace(level, other.find(';', level) - level, c.otherLevel);
  test::WriteBytes(dir / "other.sdp", other);
  const std::string report = (dir / "check.out").string();
  TProcess check({"sh", "-c", std::string("exec '") + Companion() + "' check --bind 127.0.0.1 --seconds 3 other.sdp >'" +
                                  report + "' 2>&1"});
  ASSERT_TRUE(test::WaitForUdpPort(port));
  TProcess again({"sh", "-c", sendOnce});
  EXPECT_EQ(check.Wait(20s), 1) << test::ReadBytes(report);
  EXPECT_NE(test::ReadBytes(report).find(std::string("(level-id=") + c.otherLevel + "); the stream is"), std::string::npos)
      << test::ReadBytes(report);
}

INSTANTIATE_TEST_SUITE_P(
    H265, ProfileInterop,
    testing::Values(TProfileCase{"Main", "-pix_fmt yuv420p -x265-params log-level=error", "profile-id=1;tier-flag=0;level-id=60", "93"},
                    TProfileCase{"Main10", "-pix_fmt yuv420p10le -x265-params log-level=error", "profile-id=2;tier-flag=0;level-id=60", "93"},
                    // x265 codes level 4.1 in the High tier.
                    TProfileCase{"Main_level_4_1", "-pix_fmt yuv420p -x265-params level-idc=41:log-level=error",
                                 "profile-id=1;tier-flag=1;level-id=123", "60"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The first SIGINT or SIGTERM ends the listening, not the work: learn writes what it
// learned and prints its table, check prints its report, each with its exit code.
TEST(StopInterop, a_signal_ends_the_listen_and_the_command_reports_what_it_heard) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  ASSERT_NE(port, 0);
  const std::string ports = std::to_string(port) + "-" + std::to_string(port + 3);
  const std::vector<std::string> sender = Ffmpeg({"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}, "96", port);
  const auto stopped = [&](const std::string& command, int signal) {
    const std::string out = (dir / "out.txt").string();
    // exec: the signal reaches the companion itself, not a shell.
    TProcess run({"sh", "-c", "exec " + command + " >'" + out + "' 2>&1"});
    const auto start = std::chrono::steady_clock::now();
    while (!test::IsUdpPortBound(port) && std::chrono::steady_clock::now() - start < 10s) std::this_thread::sleep_for(20ms);
    TProcess send(sender);
    std::this_thread::sleep_for(2500ms);
    run.Signal(signal);
    const auto status = run.Wait(15s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "the listen of 60 s ended at the signal";
    return std::pair(status.value_or(-1), test::ReadBytes(out));
  };
  const auto [learned, table] =
      stopped(std::string("'") + Companion() + "' learn --bind 127.0.0.1 --seconds 60 --name cam --directory '" +
                  dir.Path().string() + "' --port " + ports,
              SIGINT);
  std::cout << table;
  EXPECT_EQ(learned, 0) << table;
  // When the signal came, after the sender began: a loaded machine moves it by seconds.
  const std::regex cut("cut short by a signal after [0-9.]+ s of 60 s");
  EXPECT_TRUE(std::regex_search(table, cut)) << table;
  EXPECT_NE(table.find("96    H.264  320x240"), std::string::npos) << table;
  EXPECT_TRUE(test::fs::exists(dir / ("cam-" + std::to_string(port) + ".sdp")));

  const std::string sdp = (dir / ("cam-" + std::to_string(port) + ".sdp")).string();
  const auto [checked, report] =
      stopped(std::string("'") + Companion() + "' check --bind 127.0.0.1 --seconds 60 '" + sdp + "'", SIGTERM);
  std::cout << report;
  EXPECT_EQ(checked, 0) << report;
  EXPECT_TRUE(std::regex_search(report, cut)) << report;
  EXPECT_NE(report.find("verdict: OK"), std::string::npos) << report;
}

}  // namespace
}  // namespace quorvel
