// The line-rate benchmark's floor: a receiver that only drains its socket, as check
// receives (poll, recvmmsg in batches of 32, the same receive buffer asked), and counts.
//   drain_receiver PORT[-LAST] SECONDS      prints the number of datagrams received

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kBatch = 32;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: drain_receiver PORT[-LAST] SECONDS\n");
    return 2;
  }
  // For "5000-5003" atoi stops at the dash and gives 5000, and the text after it gives 5003;
  // without a dash the range is one port.
  const int first = std::atoi(argv[1]);
  const char* dash = std::strchr(argv[1], '-');
  const int last = dash ? std::atoi(dash + 1) : first;
  std::vector<pollfd> sockets;
  for (int port = first; port <= last; ++port) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    // 8 MiB, asked before bind so that it applies from the first datagram; the kernel may grant
    // less.
    int size = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 1;
    sockets.push_back({s, POLLIN, 0});
  }
  // One 64 KiB slot per message of a batch, 2 MiB in all: no UDP datagram is cut short. All
  // sockets reuse the slots, since only the count is kept.
  std::vector<std::uint8_t> buffer(kBatch * 65536);
  std::array<iovec, kBatch> parts{};
  std::array<mmsghdr, kBatch> messages{};
  std::uint64_t received = 0;
  const double end = Now() + std::atof(argv[2]);
  for (double now = Now(); now < end; now = Now()) {
    // The cast rounds down: with 0.4 ms left it gives 0, and without the added 1 poll would return
    // at once and the loop would spin until the end.
    if (poll(sockets.data(), sockets.size(), static_cast<int>((end - now) * 1000) + 1) <= 0) continue;
    for (pollfd& p : sockets) {
      if (!(p.revents & POLLIN)) continue;
      for (;;) {
        // Rebuilt for each call, because recvmmsg writes its results into the headers.
        for (unsigned k = 0; k < kBatch; ++k) {
          parts[k] = {buffer.data() + k * 65536, 65536};
          messages[k] = {};
          messages[k].msg_hdr.msg_iov = &parts[k];
          messages[k].msg_hdr.msg_iovlen = 1;
        }
        const int n = recvmmsg(p.fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) break;
        received += static_cast<unsigned>(n);
        // A short batch means the queue ran empty, so this spares a call that would only find
        // nothing.
        if (n < static_cast<int>(kBatch)) break;
      }
    }
  }
  std::printf("%llu\n", static_cast<unsigned long long>(received));
  return 0;
}
