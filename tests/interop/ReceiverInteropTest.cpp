// A real receiver joins a real RTP stream through nothing but the written file.

#include <chrono>
#include <thread>
#include <vector>

#include "interop/Interop.h"
#include "stream/SessionDescription.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::BindLoopbackUdp;
using test::FreeRtpPort;
using test::TProcess;

// One codec to try: codec goes into the written file, encoder into the sender's command line, and
// decoder is the name ffmpeg's log gives the stream, hevc for H.265.
struct TCodecCase {
  TCodec codec;
  const char* decoder;
  std::vector<std::string> encoder;
};

class ReceiverInterop : public testing::TestWithParam<TCodecCase> {};

TEST_P(ReceiverInterop, ffmpeg_decodes_the_stream_from_the_written_file) {
  if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const TCodecCase& c = GetParam();
  test::TTempDir dir;
  test::TCurrentDirectory cd(dir.Path());
  const int port = FreeRtpPort();
  ASSERT_NE(port, 0);
  const TText sdp = CreateSdpFile({u"127.0.0.1", u"stream", test::ToText(std::to_string(port)), u"96", c.codec});

  constexpr int kFrames = 20, kWidth = 320, kHeight = 240;
  const std::string raw = (dir / "frames.gray").string();
  const std::string log = (dir / "receiver.log").string();
  TProcess receiver({"sh", "-c",
                     "exec ffmpeg -hide_banner -nostdin -protocol_whitelist file,udp,rtp -i '" +
                         test::fs::path(sdp).string() + "' -frames:v " + std::to_string(kFrames) +
                         " -f rawvideo -pix_fmt gray -y '" + raw + "' 2>'" + log + "'"});
  // Polls for the bound port instead of sleeping a fixed time: packets sent earlier would be lost,
  // the first key frame among them.
  for (auto end = std::chrono::steady_clock::now() + 10s; !test::IsUdpPortBound(port);) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the receiver never bound its port";
    std::this_thread::sleep_for(20ms);
  }

  // 8 s at 25 frames/s is 200 frames, ten times what the receiver is asked for.
  std::vector<std::string> sender{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                  "-i", "testsrc=size=320x240:rate=25", "-t", "8"};
  // ffmpeg applies options to the next file named, so the encoder's come after the input and
  // before the output URL.
  sender.insert(sender.end(), c.encoder.begin(), c.encoder.end());
  for (const char* a : {"-payload_type", "96", "-f", "rtp"}) sender.push_back(a);
  sender.push_back("rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200");
  TProcess send(sender);

  const auto status = receiver.Wait(30s);
  const std::string receiverLog = test::ReadBytes(log);
  // An empty status means the wait ran out; the test has to stop here, before the dereference
  // below.
  ASSERT_TRUE(status.has_value()) << "the receiver decoded no frames in time\n" << receiverLog;
  EXPECT_EQ(*status, 0) << receiverLog;
  EXPECT_NE(receiverLog.find(std::string("Video: ") + c.decoder), std::string::npos) << receiverLog;
  EXPECT_NE(receiverLog.find("320x240"), std::string::npos) << receiverLog;
  // 20 * 320 * 240 = 1,536,000 bytes, at one byte a gray pixel.
  EXPECT_EQ(test::fs::file_size(raw), static_cast<std::uintmax_t>(kFrames) * kWidth * kHeight);
}

// repeat-headers=1 has x265 send its parameter sets with each key frame. The last argument names
// the cases: whatever is not H264 is called H265, and names must be unique within a suite, so a
// third codec needs a name of its own there.
INSTANTIATE_TEST_SUITE_P(
    Codecs, ReceiverInterop,
    testing::Values(TCodecCase{TCodec::H264, "h264", {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25"}},
                    TCodecCase{TCodec::H265, "hevc", {"-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency",
                                                      "-x265-params", "keyint=25:repeat-headers=1:log-level=error"}}),
    [](const auto& info) { return info.param.codec == TCodec::H264 ? std::string("H264") : std::string("H265"); });

}  // namespace
}  // namespace quorvel
