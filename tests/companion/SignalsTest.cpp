// Signals as a service manager and a terminal send them: every thread of the companion
// has them blocked but the one that takes them, so that none ends a write half way; and
// replay ends at once during a long gap of its capture, whatever the gap.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"

namespace quorvel {
namespace {

namespace fs = test::fs;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The program started in the background, its output to files in dir.
pid_t Start(const std::string& companion, std::vector<std::string> arguments, const fs::path& dir) {
  const pid_t child = fork();
  if (child == 0) {
    std::freopen((dir / "out").c_str(), "w", stdout);
    std::freopen((dir / "err").c_str(), "w", stderr);
    arguments.insert(arguments.begin(), companion);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// Its exit code, or -1 when it has not ended within the bound (it is then killed).
int Ended(pid_t child, std::chrono::seconds bound) {
  for (const auto end = TClock::now() + bound; TClock::now() < end; std::this_thread::sleep_for(10ms)) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// A UDP socket on a free loopback port, whose reads wait at most 100 ms.
struct TReceiver {
  int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int port = 0;
  TReceiver() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(socket, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    timeval wait{0, 100 * 1000};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~TReceiver() { close(socket); }
  bool Received() const {
    char datagram[2048];
    return recv(socket, datagram, sizeof datagram, 0) > 0;
  }
};

// A pcapng capture of raw IPv4 (LINKTYPE_RAW, times in microseconds, 64 bits of them)
// with two RTP packets to 10.0.0.2:5004, the second that many seconds after the first.
void WriteCapture(const fs::path& path, std::uint64_t gap) {
  std::string bytes;
  const auto put32 = [&](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  const auto put16 = [&](std::uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
  // The section header: its byte order, version 1.0, a length not given.
  put32(0x0A0D0D0A);
  put32(28);
  put32(0x1A2B3C4D);
  put16(1);
  put16(0);
  put32(0xFFFFFFFF);
  put32(0xFFFFFFFF);
  put32(28);
  // The one interface: raw IPv4.
  put32(1);
  put32(20);
  put16(101);
  put16(0);
  put32(65535);
  put32(20);
  for (int k = 0; k < 2; ++k) {
    const std::string rtp{'\x80', '\x60', '\x00', static_cast<char>(k), '\0', '\0', '\0', '\0', '\x12', '\x34', '\x56', '\x78',
                          '\x41', '\x9A'};
    const std::string udp{'\x13', '\x8C', '\x13', '\x8C', '\0', static_cast<char>(8 + rtp.size()), '\0', '\0'};
    const std::string ip{'\x45', '\0', '\0', static_cast<char>(20 + udp.size() + rtp.size()), '\0', '\x07', '\0', '\0', '\x40',
                         '\x11', '\0', '\0', '\x0A', '\0', '\0', '\x01', '\x0A', '\0', '\0', '\x02'};
    std::string packet = ip + udp + rtp;
    const std::uint32_t captured = static_cast<std::uint32_t>(packet.size());
    packet.resize((packet.size() + 3) / 4 * 4, '\0');
    const std::uint64_t micros = (std::uint64_t{1700000000} + (k ? gap : 0)) * 1000000;
    put32(6);
    put32(static_cast<std::uint32_t>(32 + packet.size()));
    put32(0);
    put32(static_cast<std::uint32_t>(micros >> 32));
    put32(static_cast<std::uint32_t>(micros));
    put32(captured);
    put32(captured);
    bytes += packet;
    put32(static_cast<std::uint32_t>(32 + packet.size()));
  }
  test::WriteBytes(path, bytes);
}

class CompanionSignals : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("QUORVEL_SDP");
    if (!path) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
    companion = path;
  }
  std::string companion;
  test::TTempDir dir;
};

// A gap of 30 s, and one of 10^13 s, which no clock holds: a signal during either ends
// replay at once, without the packet after it, and says so.
TEST_F(CompanionSignals, replay_ends_at_once_when_a_signal_comes_during_a_gap) {
  for (const std::uint64_t gap : {std::uint64_t{30}, std::uint64_t{10'000'000'000'000}}) {
    const fs::path capture = dir / ("gap-" + std::to_string(gap) + ".pcapng");
    WriteCapture(capture, gap);
    TReceiver receiver;
    const pid_t child = Start(companion, {"replay", capture.string(), "--to", "127.0.0.1:" + std::to_string(receiver.port)},
                              dir.Path());
    bool first = false;
    for (const auto end = TClock::now() + 30s; !first && TClock::now() < end;) first = receiver.Received();
    ASSERT_TRUE(first) << test::ReadBytes(dir / "err");
    const auto signalled = TClock::now();
    kill(child, SIGINT);
    const int status = Ended(child, 20s);
    const double took = std::chrono::duration<double>(TClock::now() - signalled).count();
    const std::string err = test::ReadBytes(dir / "err");
    EXPECT_EQ(status, 1) << err;
    EXPECT_LT(took, 5.0) << "ended within the gap, not after it";
    EXPECT_NE(err.find("replay cut short by a signal after 1 datagrams"), std::string::npos) << err;
    EXPECT_FALSE(receiver.Received()) << "the packet after the gap is not sent";
  }
}

// Read from /proc: the signals each thread blocks, as hexadecimal.
std::vector<std::uint64_t> BlockedByEachThread(pid_t pid) {
  std::vector<std::uint64_t> masks;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigBlk:")) masks.push_back(std::stoull(line.substr(7), nullptr, 16));
  }
  return masks;
}

// watch with its page's thread, its decoder's and its taker of signals: SIGINT and
// SIGTERM are blocked in all but the taker, which waits for them.
TEST_F(CompanionSignals, watch_takes_signals_on_one_thread_and_every_other_blocks_them) {
  TReceiver holder;  // a port for watch, given up just before it binds it
  const int port = holder.port;
  close(holder.socket);
  holder.socket = -1;
  const pid_t child = Start(companion, {"watch", "--bind", "127.0.0.1", "--port", std::to_string(port), "--http", "127.0.0.1:0",
                                        "--directory", dir.Path().string()},
                            dir.Path());
  // Until its page serves, all its threads have started.
  for (const auto end = TClock::now() + 30s;
       test::ReadBytes(dir / "err").find("the page at") == std::string::npos && TClock::now() < end;)
    std::this_thread::sleep_for(20ms);
  const std::vector<std::uint64_t> masks = BlockedByEachThread(child);
  const std::uint64_t stops = (1u << (SIGINT - 1)) | (1u << (SIGTERM - 1));
  const auto blocking = std::count_if(masks.begin(), masks.end(), [&](std::uint64_t m) { return (m & stops) == stops; });
  EXPECT_GE(masks.size(), 3u) << "the main thread, the page's, the taker of signals";
  // The taker waits in sigwait, which lets them through to it alone while it waits.
  EXPECT_EQ(static_cast<std::size_t>(blocking), masks.size() - 1) << "every thread but the taker blocks them";
  kill(child, SIGTERM);
  EXPECT_EQ(Ended(child, 20s), 0) << test::ReadBytes(dir / "err");
}

}  // namespace
}  // namespace quorvel
