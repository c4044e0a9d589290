// The ports' sockets on this system: what they say of datagrams dropped here.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "net/UdpSocket.h"

namespace quorvel::inspect {
namespace {

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// A burst far beyond what the socket may hold, sent before it is read: every datagram
// is either received or counted as dropped here, since loopback loses nothing else;
// each received one carries the time the kernel took it, not the time it was read.
TEST(UdpPorts, counts_the_datagrams_a_full_socket_dropped) {
  const int port = 21000 + getpid() % 4000;
  TUdpPorts ports(TListenAddress{"127.0.0.1", false, "0.0.0.0"}, std::span(&port, 1));
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::vector<char> payload(1200, 'x');
  const int sent = static_cast<int>((ports.ReceiveBuffer() * 4) / payload.size()) + 1000;
  const double sendStart = Now();
  for (int i = 0; i < sent; ++i)
    ASSERT_EQ(sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(payload.size()));
  close(sender);
  std::int64_t received = 0, withoutTime = 0;
  for (int idle = 0; idle < 3;) {
    const std::int64_t before = received;
    ports.Receive(50, [&](std::size_t, TBytes, TSender, std::optional<double> at) {
      ++received;
      // The kernel's receive time: queued while nobody read, so before this read.
      if (!at || *at < sendStart || *at > Now()) ++withoutTime;
    });
    idle = received == before ? idle + 1 : 0;
  }
  ASSERT_TRUE(ports.DroppedHere(0).has_value());
  EXPECT_GT(*ports.DroppedHere(0), 0u);
  EXPECT_EQ(received + static_cast<std::int64_t>(*ports.DroppedHere(0)), sent);
  EXPECT_TRUE(ports.SystemTimes());
  EXPECT_EQ(withoutTime, 0) << "datagrams without a receive time between the send and the read";
}

// A port taken only if free, that another socket holds, is left unheard; the others
// keep their index in the list, as the datagrams they hand out say.
TEST(UdpPorts, leaves_a_port_taken_only_if_free_unheard_when_another_holds_it) {
  sockaddr_in at{};
  const auto bound = [&at] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    return std::pair(fd, static_cast<int>(ntohs(at.sin_port)));
  };
  const auto [holder, held] = bound();
  const auto [spare, free] = bound();
  close(spare);
  const TListenAddress local{"127.0.0.1", false, "0.0.0.0"};
  const TListenPort strict{local, held, false};
  EXPECT_THROW(TUdpPorts(std::span(&strict, 1)), ESocketError);
  const TListenPort list[] = {{local, held, true}, {local, free, false}};
  TUdpPorts ports(list);
  EXPECT_FALSE(ports.Heard(0));
  EXPECT_FALSE(ports.DroppedHere(0).has_value());
  EXPECT_TRUE(ports.Heard(1));
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&at), sizeof at), 1);
  std::vector<std::size_t> indexes;
  for (int wait = 0; indexes.empty() && wait < 100; ++wait)
    ports.Receive(50, [&](std::size_t port, TBytes, TSender, std::optional<double>) { indexes.push_back(port); });
  EXPECT_EQ(indexes, std::vector<std::size_t>{1});
  close(sender);
  close(holder);
}

}  // namespace
}  // namespace quorvel::inspect
