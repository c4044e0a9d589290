/*
 * Tells multicast addresses from others and runs the timed receive loop, which hands each datagram
 * to a sink with its port, sender and arrival time in seconds since the start.
 */
#include <algorithm>
#include <charconv>
#include <chrono>

#include "UdpSocket.h"

namespace quorvel::inspect {

bool IsMulticast(const std::string& address) {
  int parts[4] = {};
  const char* at = address.data();
  const char* const end = address.data() + address.size();
  for (int i = 0; i < 4; ++i) {
    const auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc() || next == at || next - at > 3 || parts[i] > 255) return false;
    at = next;
    // The dot is consumed inside the test, so the next number starts right after it.
    if (i < 3 && (at == end || *at++ != '.')) return false;
  }
  return at == end && parts[0] >= 224 && parts[0] <= 239;
}

void Listen(TUdpPorts& ports, double seconds, const std::function<void(std::size_t, TBytes, TSender, double)>& sink,
            const std::function<bool()>& enough) {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point start = TClock::now();
  const TClock::time_point end =
      start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
  bool done = false;
  for (TClock::time_point now = start; now < end && !done; now = TClock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    // Less than a millisecond left truncates to 0 and is raised to 1; the cap of 1000 has the
    // clock looked at again between waits.
    ports.Receive(static_cast<int>(std::clamp<long long>(left, 1, 1000)), [&](std::size_t port, TBytes datagram, TSender from) {
      sink(port, datagram, from, std::chrono::duration<double>(TClock::now() - start).count());
      // This ends the loop only once Receive returns; datagrams it still delivers reach the sink.
      if (enough && enough()) done = true;
    });
  }
}

}  // namespace quorvel::inspect
