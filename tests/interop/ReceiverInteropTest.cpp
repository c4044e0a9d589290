// A real receiver joins a real RTP stream through nothing but the written file.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "stream/SessionDescription.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

class TProcess {
 public:
  explicit TProcess(std::vector<std::string> args) {
    pid_ = fork();
    if (pid_ == 0) {
      // The sender prints its own description; only ours is under test.
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or nullopt when the process is still running after the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout; !status_;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      else if (std::chrono::steady_clock::now() > end) break;
      else std::this_thread::sleep_for(20ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool BindLoopbackUdp(int port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return bound;
}

// An even port whose RTCP neighbour is free too.
int FreeRtpPort() {
  for (int port = 20000 + (getpid() % 2000) * 2; port < 60000; port += 2)
    if (BindLoopbackUdp(port) && BindLoopbackUdp(port + 1)) return port;
  return 0;
}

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
  for (auto end = std::chrono::steady_clock::now() + 10s; BindLoopbackUdp(port);) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the receiver never bound its port";
    std::this_thread::sleep_for(20ms);
  }

  std::vector<std::string> sender{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                  "-i", "testsrc=size=320x240:rate=25", "-t", "8"};
  sender.insert(sender.end(), c.encoder.begin(), c.encoder.end());
  for (const char* a : {"-payload_type", "96", "-f", "rtp"}) sender.push_back(a);
  sender.push_back("rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200");
  TProcess send(sender);

  const auto status = receiver.Wait(30s);
  const std::string receiverLog = test::ReadBytes(log);
  ASSERT_TRUE(status.has_value()) << "the receiver decoded no frames in time\n" << receiverLog;
  EXPECT_EQ(*status, 0) << receiverLog;
  EXPECT_NE(receiverLog.find(std::string("Video: ") + c.decoder), std::string::npos) << receiverLog;
  EXPECT_NE(receiverLog.find("320x240"), std::string::npos) << receiverLog;
  EXPECT_EQ(test::fs::file_size(raw), static_cast<std::uintmax_t>(kFrames) * kWidth * kHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ReceiverInterop,
    testing::Values(TCodecCase{TCodec::H264, "h264", {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25"}},
                    TCodecCase{TCodec::H265, "hevc", {"-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency",
                                                      "-x265-params", "keyint=25:repeat-headers=1:log-level=error"}}),
    [](const auto& info) { return info.param.codec == TCodec::H264 ? std::string("H264") : std::string("H265"); });

}  // namespace
}  // namespace quorvel
