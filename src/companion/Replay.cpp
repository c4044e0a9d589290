// quorvel-sdp replay: one flow of a capture file sent to a port again, paced by the
// capture's time stamps, so that a player with the learned file shows what was captured.

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "Commands.h"
#include "Output.h"
#include "Signals.h"
#include "Sources.h"
#include "verdict/StreamCheck.h"
#include "net/UdpSocket.h"

namespace quorvel::companion {
namespace {

// The furthest from the first datagram that one is sent (about 11 days), and the
// longest step of a wait for it.
constexpr double kLongestOffset = 1e6;
constexpr auto kWaitStep = std::chrono::milliseconds(100);

std::string FlowText(const capture::TFlow& flow) {
  return inspect::SenderText({flow.destination, flow.port});
}

// The flows of the file that carry RTP, with their datagrams, read once.
std::map<capture::TFlow, std::int64_t> Flows(const std::string& file) {
  const std::unique_ptr<capture::TCaptureSource> source = OpenFlows(file, {});
  std::vector<std::int64_t> counts(capture::TCaptureSource::kMaxFlows);
  inspect::Listen(*source, 0, [&](std::size_t flow, inspect::TBytes, inspect::TSender, double) { ++counts[flow]; });
  std::map<capture::TFlow, std::int64_t> flows;
  for (std::size_t i = 0; i < source->Flows().size(); ++i) flows[source->Flows()[i]] = counts[i];
  // One that could not be read is no capture without RTP.
  if (flows.empty() && source->Error()) throw inspect::ESourceError(file + ": cannot read the capture: " + *source->Error());
  return flows;
}

}  // namespace

int Replay(const TReplayOptions& options) {
  const TStopOnSignal stop;
  try {
    capture::TFlow flow;
    if (options.flow) {
      flow = {*inspect::ParseAddress(options.flow->address), static_cast<std::uint16_t>(options.flow->port)};
    } else {
      if (options.file == "-") {
        Fail("standard input can be read once: name the flow to send with --flow ADDR:PORT");
        return kExitUsage;
      }
      const auto flows = Flows(options.file);
      if (flows.empty()) {
        Fail(options.file + ": the capture holds no RTP over UDP: nothing to send");
        return kExitNothingArrived;
      }
      if (flows.size() > 1) {
        std::string list;
        for (const auto& [f, datagrams] : flows)
          list += "\n  " + FlowText(f) + " (" + std::to_string(datagrams) + " datagrams)";
        Fail(options.file + " holds " + std::to_string(flows.size()) + " RTP flows: name one with --flow ADDR:PORT:" + list);
        return kExitUsage;
      }
      flow = flows.begin()->first;
    }
    const inspect::TListenPort only{{inspect::AddressText(flow.destination), false, "0.0.0.0"}, flow.port};
    auto source = OpenSource(TCaptureOptions{.interface = {}, .file = options.file}, std::span(&only, 1));
    inspect::TUdpSender sender;
    const inspect::TSender to{*inspect::ParseAddress(options.to.address), static_cast<std::uint16_t>(options.to.port)};
    // The listening loop reads a recording to its end, each datagram at its time from
    // the first; sent at that time from the first one sent, at the speed asked.
    using TClock = std::chrono::steady_clock;
    std::optional<TClock::time_point> start;
    std::int64_t sent = 0;
    const inspect::TListened read =
        inspect::Listen(*source, 0, [&](std::size_t, inspect::TBytes datagram, inspect::TSender, double at) {
          // A signal ends the loop after its batch: the rest of the batch is not sent.
          if (inspect::StopAsked()) return;
          if (!start) start = TClock::now();
          if (options.speed > 0) {
            // A capture's times may jump by any amount: the wait is bounded, so that
            // it stays a time the clock can hold, and taken in short steps, so that a
            // signal during a long gap ends it at once.
            const double offset = std::min(at / options.speed, kLongestOffset);
            const TClock::time_point due =
                *start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(offset));
            while (TClock::now() < due && !inspect::StopAsked())
              std::this_thread::sleep_until(std::min(due, TClock::now() + kWaitStep));
            if (inspect::StopAsked()) return;
          }
          sender.Send(to, datagram);
          ++sent;
        });
    if (read.cutShort || inspect::StopAsked()) {
      Fail("replay cut short by a signal after " + std::to_string(sent) + " datagrams");
      return kExitFailed;
    }
    const bool readWhole = SayCaptureEnd(*source);
    if (sent == 0) {
      Fail(options.file + ": the capture holds nothing to " + FlowText(flow));
      return readWhole ? kExitNothingArrived : kExitUsage;
    }
    Print(kOut, "sent " + std::to_string(sent) + " datagrams of " + FlowText(flow) + " to " +
                    inspect::WithPort(options.to.address, options.to.port) + ", " + inspect::Seconds(read.seconds) +
                    " of capture\n");
    return readWhole ? kExitOk : kExitUsage;
  } catch (const inspect::ESocketError& e) {
    // Sending: the capture was read.
    Fail(e.what());
    return kExitFailed;
  } catch (const inspect::ESourceError& e) {
    Fail(e.what());
    return kExitUsage;
  } catch (const EInOutError& e) {
    FailIo(e, "standard output");
    return kExitFailed;
  }
}

}  // namespace quorvel::companion
