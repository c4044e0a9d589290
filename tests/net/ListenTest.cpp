// The listening loop's times: every arrival on the steady clock, whatever the system's
// clock does meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "net/UdpSocket.h"

namespace quorvel::inspect {
namespace {

double SystemNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Datagrams whose system receive times are the system clock's now plus a step: as if
// the clock had been stepped while they waited to be read, or they had waited.
class TSteppedSource final : public TDatagramSource {
 public:
  explicit TSteppedSource(double step) : step_(step) {}
  void Receive(int, const TDatagramSink& sink) override {
    static const std::uint8_t kRtp[12] = {0x80, 96};
    sink(0, TBytes(kRtp, sizeof kRtp), {0x7F000001, 40000}, SystemNow() + step_);
  }
  std::size_t ReceiveBuffer() const override { return 0; }
  bool ReceiveBufferCapped() const override { return false; }
  std::optional<std::uint64_t> DroppedHere(std::size_t) const override { return std::nullopt; }
  bool SystemTimes() const override { return true; }

 private:
  double step_;
};

TEST(Listen, arrivals_stay_on_the_steady_clock_when_the_system_clock_steps) {
  const struct {
    double step;    // of the receive time against the system clock's now
    double waited;  // what the arrival is taken to have waited
    double seconds; // listened: past the longest wait, where it matters
  } cases[] = {
      {0.0, 0.0, 0.2},
      {-0.25, 0.25, 0.5},   // a datagram that waited a quarter of a second to be read
      {-3600.0, 1.0, 2.0},  // the clock stepped forward an hour: no datagram waits that long
      {+3600.0, 0.0, 0.2},  // stepped back an hour: received "in the future", waited none
  };
  // What a loaded machine may add to a wait between the receive and the reading of the
  // clocks: far less than the steps that matter.
  constexpr double kSlack = 0.5;
  for (const auto& c : cases) {
    TSteppedSource source(c.step);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<double, double>> arrivals;  // at, and the steady time it was handed on
    Listen(source, c.seconds, [&](std::size_t, TBytes, TSender, double at) {
      arrivals.emplace_back(at, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    });
    ASSERT_FALSE(arrivals.empty()) << c.step;
    for (const auto& [at, steady] : arrivals) {
      EXPECT_LE(at, steady + 0.01) << c.step << ": no arrival after it was handed on";
      EXPECT_GE(at, std::max(0.0, steady - c.waited - kSlack)) << c.step << ": arrivals go on with the steady clock";
    }
  }
}

}  // namespace
}  // namespace quorvel::inspect
