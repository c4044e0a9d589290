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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// Runs learn with these arguments, its output to a file in dir, once its ports are bound
// starts the sender, and returns learn's exit code with what it printed.
inline std::pair<int, std::string> LearnWhileSending(const std::filesystem::path& dir, int port,
                                                     const std::string& arguments, const std::vector<std::string>& sender) {
  using namespace std::chrono_literals;
  const std::string out = (dir / "learn.out").string();
  TProcess learn({"sh", "-c", std::string("exec '") + Companion() + "' learn --bind 127.0.0.1 " + arguments + " >'" +
                                  out + "' 2>&1"});
  for (auto end = std::chrono::steady_clock::now() + 10s; !IsUdpPortBound(port);) {
    if (std::chrono::steady_clock::now() > end) return {-1, "learn never bound its port"};
    std::this_thread::sleep_for(20ms);
  }
  TProcess send(sender);
  const auto status = learn.Wait(30s);
  return {status.value_or(-1), ReadBytes(out)};
}

// An even port whose RTCP neighbour is free too.
inline int FreeRtpPort() {
  for (int port = 20000 + (getpid() % 2000) * 2; port < 60000; port += 2)
    if (BindLoopbackUdp(port) && BindLoopbackUdp(port + 1)) return port;
  return 0;
}

}  // namespace quorvel::test
