// What the two socket backends share: one address for every port, and the wait.

#include <algorithm>
#include <atomic>
#include <chrono>

#include "UdpSocket.h"

namespace quorvel::inspect {

TUdpPorts::TUdpPorts(const TListenAddress& at, std::span<const int> ports) : TUdpPorts([&] {
  std::vector<TListenPort> list;
  for (const int port : ports) list.push_back({at, port});
  return list;
}()) {}

namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void StopListening() noexcept { gStop.store(true); }
bool StopAsked() noexcept { return gStop.load(); }

namespace {

// The longest a datagram is taken to have waited in its socket: longer is the system
// clock's step, not a wait.
constexpr double kLongestWait = 1.0;

double SystemNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A recording's time is its own: from its first datagram to its last, however fast it
// is read.
TListened ReadRecording(TDatagramSource& source, const std::function<void(std::size_t, TBytes, TSender, double)>& sink,
                        const std::function<bool()>& enough, const std::function<void(double)>& tick) {
  std::optional<double> first;
  double last = 0;
  bool done = false;
  const TDatagramSink each = [&](std::size_t port, TBytes datagram, TSender from, std::optional<double> recorded) {
    if (recorded && !first) first = *recorded;
    // A capture of several interfaces may step back a little.
    const double at = recorded ? std::max(0.0, *recorded - *first) : last;
    last = std::max(last, at);
    sink(port, datagram, from, at);
    if (enough && enough()) done = true;
  };
  while (!source.Ended() && !done && !gStop.load()) {
    source.Receive(0, each);
    if (tick) tick(last);
  }
  return {last, gStop.load() && !source.Ended() && !done};
}

}  // namespace

TListened Listen(TDatagramSource& ports, double seconds,
                 const std::function<void(std::size_t, TBytes, TSender, double)>& sink,
                 const std::function<bool()>& enough, const std::function<void(double)>& tick) {
  if (ports.Recorded()) return ReadRecording(ports, sink, enough, tick);
  using TClock = std::chrono::steady_clock;
  const TClock::time_point start = TClock::now();
  const TClock::time_point end =
      start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
  bool done = false;
  // Made once: a sink made for each wait would be allocated at each wake-up.
  const TDatagramSink each = [&](std::size_t port, TBytes datagram, TSender from, std::optional<double> received) {
    // Every time compared is the steady clock's: the system's clock steps (at boot, by
    // NTP, by hand). Its receive time only tells how long the datagram waited to be
    // read, so that a pause of this program moves no arrival; a wait the clock's step
    // made up is bounded, and one before the start is none.
    const double steady = std::chrono::duration<double>(TClock::now() - start).count();
    const double waited = received ? std::clamp(SystemNow() - *received, 0.0, kLongestWait) : 0.0;
    sink(port, datagram, from, std::max(0.0, steady - waited));
    if (enough && enough()) done = true;
  };
  TClock::time_point now = start;
  for (; now < end && !done && !gStop.load() && !ports.Ended(); now = TClock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    // A signal ends the wait on POSIX; elsewhere, within a fifth of a second.
    ports.Receive(static_cast<int>(std::clamp<long long>(left, 1, 200)), each);
    if (tick) tick(std::chrono::duration<double>(TClock::now() - start).count());
  }
  return {std::min(seconds, std::chrono::duration<double>(now - start).count()), now < end && !done};
}

}  // namespace quorvel::inspect
