// quorvel-sdp replay: one flow of a capture file sent to a port again, paced by the
// capture's time stamps, so that a player with the learned file shows what was captured.

#include <chrono>
#include <map>
#include <thread>

#include "Commands.h"
#include "Output.h"
#include "Signals.h"
#include "Sources.h"
#include "inspect/StreamCheck.h"

namespace quorvel::companion {
namespace {

std::string FlowText(const capture::TFlow& flow) {
  return inspect::AddressText(flow.destination) + ":" + std::to_string(flow.port);
}

// The flows of the file that carry RTP, with their datagrams, read once.
std::map<capture::TFlow, std::int64_t> Flows(const std::string& file) {
  const std::unique_ptr<capture::TCaptureSource> source = OpenFlows(file);
  std::vector<std::int64_t> counts(capture::TCaptureSource::kMaxFlows);
  while (!source->Ended() && !inspect::StopAsked())
    source->Receive(0, [&](std::size_t flow, inspect::TBytes, inspect::TSender, std::optional<double>) { ++counts[flow]; });
  std::map<capture::TFlow, std::int64_t> flows;
  for (std::size_t i = 0; i < source->Flows().size(); ++i) flows[source->Flows()[i]] = counts[i];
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
    auto source = OpenSource(TCaptureOptions{.interface = {}, .file = options.file}, {only});
    inspect::TUdpSender sender;
    const inspect::TSender to{*inspect::ParseAddress(options.to.address), static_cast<std::uint16_t>(options.to.port)};
    using TClock = std::chrono::steady_clock;
    std::optional<double> first;
    TClock::time_point start;
    std::int64_t sent = 0;
    double last = 0;
    while (!source->Ended() && !inspect::StopAsked()) {
      source->Receive(0, [&](std::size_t, inspect::TBytes datagram, inspect::TSender, std::optional<double> time) {
        if (inspect::StopAsked()) return;
        const double t = time.value_or(first.value_or(0));
        if (!first) {
          first = t;
          start = TClock::now();
        }
        last = std::max(last, t - *first);
        if (options.speed > 0)
          std::this_thread::sleep_until(start + std::chrono::duration_cast<TClock::duration>(
                                                    std::chrono::duration<double>((t - *first) / options.speed)));
        sender.Send(to, datagram);
        ++sent;
      });
    }
    const bool readWhole = SayCaptureEnd(*source);
    if (sent == 0) {
      Fail(options.file + ": the capture holds nothing to " + FlowText(flow));
      return readWhole ? kExitNothingArrived : kExitUsage;
    }
    Print(kOut, "sent " + std::to_string(sent) + " datagrams of " + FlowText(flow) + " to " + options.to.address + ":" +
                    std::to_string(options.to.port) + ", " + inspect::Seconds(last) + " of capture\n");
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
