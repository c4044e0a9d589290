#pragma once

// What the tests against real senders and receivers share: child processes and free
// loopback ports.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace quorvel::test {

// The companion under test, as ctest names it; nullptr where it does not.
inline const char* Companion() { return std::getenv("QUORVEL_SDP"); }

// Whether the host has the command, for the tests that need it.
inline bool Have(const char* command) {
  return std::system((std::string("command -v ") + command + " >/dev/null").c_str()) == 0;
}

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
  // A signal to the process: a test's SIGINT or SIGTERM.
  void Signal(int signal) const { kill(pid_, signal); }
  pid_t Pid() const { return pid_; }
  // The exit status, or nullopt when the process is still running after the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout; !status_;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      else if (std::chrono::steady_clock::now() > end) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline bool BindLoopbackUdp(int port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return bound;
}

// True when some socket is bound to the UDP port, read from /proc/net/udp: probing by
// binding it would, for a moment, take the port from the very program being waited for.
inline bool IsUdpPortBound(int port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  FILE* table = std::fopen("/proc/net/udp", "r");
  if (!table) return !BindLoopbackUdp(port);
  bool bound = false;
  char line[512];
  while (!bound && std::fgets(line, sizeof line, table)) {
    char local[64] = "";
    if (std::sscanf(line, " %*d: %63s", local) == 1) bound = std::strstr(local, wanted) != nullptr;
  }
  std::fclose(table);
  return bound;
}

// Waits at most 10 s for some socket to bind the UDP port; false when none did.
inline bool WaitForUdpPort(int port) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); !IsUdpPortBound(port);) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}


// Runs the shell command (its output to a file in dir) until it ends, starting the
// senders once it has bound the port; its exit code and what it printed.
inline std::pair<int, std::string> WhileSending(const std::filesystem::path& dir, int port, const std::string& command,
                                                const std::vector<std::vector<std::string>>& senders) {
  using namespace std::chrono_literals;
  const std::string out = (dir / "out.txt").string();
  TProcess run({"sh", "-c", "exec " + command + " >'" + out + "' 2>&1"});
  for (auto end = std::chrono::steady_clock::now() + 10s; !IsUdpPortBound(port);) {
    if (std::chrono::steady_clock::now() > end) return {-1, "never bound its port"};
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::unique_ptr<TProcess>> sending;
  for (const auto& sender : senders) sending.push_back(std::make_unique<TProcess>(sender));
  const auto status = run.Wait(30s);
  for (auto& s : sending) s->Wait(10s);
  return {status.value_or(-1), ReadBytes(out)};
}

// The bytes waiting in the receive queues of the sockets bound to the UDP port, from
// /proc/net/udp ("local_address ... tx_queue:rx_queue" in hexadecimal).
inline long UdpQueued(int port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  FILE* table = std::fopen("/proc/net/udp", "r");
  if (!table) return 0;
  long queued = 0;
  char line[512];
  while (std::fgets(line, sizeof line, table)) {
    char local[64] = "";
    unsigned long tx = 0, rx = 0;
    if (std::sscanf(line, " %*d: %63s %*s %*x %lx:%lx", local, &tx, &rx) == 3 && std::strstr(local, wanted))
      queued += static_cast<long>(rx);
  }
  std::fclose(table);
  return queued;
}

// Runs the shell command, a listen that a signal ends, while the sender sends its whole
// stream, and ends it with SIGINT once the sender is done and the command has read all
// it was sent: what it heard is the whole stream, however slow a loaded machine makes
// the sender. Its exit code and what it printed.
inline std::pair<int, std::string> WhileSendingAll(const std::filesystem::path& dir, int port, const std::string& command,
                                                   const std::vector<std::string>& sender) {
  using namespace std::chrono_literals;
  const std::string out = (dir / "out.txt").string();
  TProcess run({"sh", "-c", "exec " + command + " >'" + out + "' 2>&1"});
  if (!WaitForUdpPort(port)) return {-1, "never bound its port"};
  {
    TProcess sending(sender);
    if (!sending.Wait(120s)) return {-1, "the sender did not end"};
  }
  for (const auto end = std::chrono::steady_clock::now() + 10s; UdpQueued(port) > 0 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(20ms);
  run.Signal(SIGINT);
  const auto status = run.Wait(30s);
  return {status.value_or(-1), ReadBytes(out)};
}

// The 320x240 frames ffmpeg decodes from the file while the sender sends (ffmpeg waits
// for packets for ever: it is ended, as at a Ctrl+C, once the sender is done and it has
// read all it was sent, however slow a loaded machine makes either). One decoding
// thread: with one for each core, the frames still in the threads when it is ended are
// lost, a frame for each core (57 of 75 on 15 cores, 64 on 8).
inline int FramesDecoded(const std::filesystem::path& dir, const std::string& sdp, int port,
                         const std::vector<std::string>& sender) {
  const std::string raw = (dir / "frames.gray").string();
  std::filesystem::remove(raw);
  const auto [status, said] =
      WhileSendingAll(dir, port,
                      "ffmpeg -hide_banner -nostdin -loglevel quiet -threads 1 -protocol_whitelist file,udp,rtp -i '" + sdp +
                          "' -frames:v 75 -f rawvideo -pix_fmt gray -y '" + raw + "'",
                      sender);
  return std::filesystem::exists(raw) ? static_cast<int>(std::filesystem::file_size(raw) / (320 * 240)) : 0;
}

// Runs the pipeline that learn --for gstreamer printed, as it is but with its pictures
// counted instead of shown, while the sender sends, and ends it as at a Ctrl+C once the
// sender is done and the pipeline has read all it was sent; the 320x240 frames it
// decoded, or -1 when it never bound its port.
inline long GstreamerFrames(const std::filesystem::path& dir, const std::string& printed, int port,
                            const std::vector<std::string>& sender) {
  const std::string raw = (dir / "frames.gray").string();
  std::filesystem::remove(raw);
  const std::string pipeline = std::regex_replace(printed, std::regex("autovideosink\n"),
                                                  "video/x-raw,format=GRAY8 ! filesink location='" + raw + "'");
  const auto [status, said] = WhileSendingAll(dir, port, pipeline, sender);
  if (status == -1 && said == "never bound its port") return -1;
  return std::filesystem::exists(raw) ? static_cast<long>(std::filesystem::file_size(raw) / (320 * 240)) : 0;
}

// Runs the shell command (its output to a file in dir) once every sender's packets
// arrive on the port, and until it ends: a loaded machine may take seconds to start an
// encoder, and a command that listens for a time must hear them all. Until then the
// port is held here, its datagrams counted by where they come from; the senders go on
// until the command ends, and are stopped then. Its exit code and what it printed.
inline std::pair<int, std::string> WhileAllSend(const std::filesystem::path& dir, int port, const std::string& command,
                                                const std::vector<std::vector<std::string>>& senders) {
  using namespace std::chrono_literals;
  std::vector<std::unique_ptr<TProcess>> sending;
  {
    // Not inherited by the senders, which would keep the port from the command.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval wait{0, 100 * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      return {-1, "cannot hold the port"};
    }
    for (const auto& sender : senders) sending.push_back(std::make_unique<TProcess>(sender));
    std::vector<std::uint16_t> from;
    for (auto end = std::chrono::steady_clock::now() + 60s; from.size() < senders.size();) {
      if (std::chrono::steady_clock::now() > end) {
        close(s);
        return {-1, std::to_string(from.size()) + " of " + std::to_string(senders.size()) + " senders sent in 60 s"};
      }
      char datagram[2048];
      sockaddr_in sender{};
      socklen_t length = sizeof sender;
      if (recvfrom(s, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&sender), &length) > 0 &&
          std::find(from.begin(), from.end(), sender.sin_port) == from.end())
        from.push_back(sender.sin_port);
    }
    close(s);
  }
  const std::string out = (dir / "out.txt").string();
  TProcess run({"sh", "-c", "exec " + command + " >'" + out + "' 2>&1"});
  const auto status = run.Wait(60s);
  return {status.value_or(-1), ReadBytes(out)};
}


// learn with these arguments while the sender sends: its exit code and what it printed.
inline std::pair<int, std::string> LearnWhileSending(const std::filesystem::path& dir, int port,
                                                     const std::string& arguments, const std::vector<std::string>& sender) {
  return WhileSending(dir, port, std::string("'") + Companion() + "' learn --bind 127.0.0.1 " + arguments, {sender});
}

// GStreamer as a camera: 320x240 at 25 frames/s, its sets before each key frame, for
// this many frames; exec'd, so that ending the process ends the sender.
inline std::vector<std::string> Gstreamer(const std::string& codec, const std::string& payloadType, int port,
                                          int frames = 200) {
  const std::string encoder = codec == "H264" ? "x264enc tune=zerolatency key-int-max=25 ! rtph264pay"
                                              : "x265enc tune=zerolatency key-int-max=25 ! rtph265pay";
  return {"sh", "-c",
          "exec gst-launch-1.0 -q videotestsrc is-live=true num-buffers=" + std::to_string(frames) +
              " ! video/x-raw,width=320,height=240,framerate=25/1 ! " + encoder + " pt=" + payloadType +
              " config-interval=1 ! udpsink host=127.0.0.1 port=" + std::to_string(port) + " >/dev/null 2>&1"};
}

// The whole answer to the bytes sent to 127.0.0.1:port, until the server closes the
// connection or 5 s pass.
// A TCP connection to 127.0.0.1:port whose reads wait at most this long; -1 when none.
inline int ConnectTcp(int port, int readSeconds = 5) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{readSeconds, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  close(s);
  return -1;
}

inline std::string HttpExchange(int port, const std::string& request) {
  const int s = ConnectTcp(port);
  std::string answer;
  if (s >= 0 && send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char block[4096];
    for (ssize_t n; (n = recv(s, block, sizeof block, 0)) > 0;) answer.append(block, static_cast<std::size_t>(n));
  }
  if (s >= 0) close(s);
  return answer;
}
inline std::string HttpGet(int port, const std::string& path) {
  return HttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}
inline std::string HttpBody(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}
// The port that watch serves on, from what it printed at its start: "the page at
// http://127.0.0.1:PORT/"; 0 before it did.
inline int WatchHttpPort(const std::string& printed) {
  const std::string mark = "the page at http://127.0.0.1:";
  const std::size_t at = printed.find(mark);
  return at == std::string::npos ? 0 : std::atoi(printed.c_str() + at + mark.size());
}

// An even port whose RTCP neighbour is free too.
// Four in a row, free now: the stream's, its RTCP's, and the pair above, which a test
// of two ports takes, and check, learn and watch take the one above each. Where the
// search starts is spread by the process id: tests started one after another have
// ids one apart, and would otherwise look for the same ports.
inline int FreeRtpPort() {
  const int start = 20000 + static_cast<int>((static_cast<unsigned>(getpid()) * 2654435761u) % 10000u) * 4;
  for (int tried = 0, port = start; tried < 10000; ++tried, port = port + 4 >= 60000 ? 20000 : port + 4)
    if (BindLoopbackUdp(port) && BindLoopbackUdp(port + 1) && BindLoopbackUdp(port + 2) && BindLoopbackUdp(port + 3))
      return port;
  return 0;
}

}  // namespace quorvel::test
