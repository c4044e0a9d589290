// quorvel-sdp watch: every port's stream for as long as it runs, its file kept current,
// and one line for each thing that happens.

#include "Commands.h"
#include "Output.h"
#include "Signals.h"
#include "Utf8.h"
#include "inspect/UdpSocket.h"
#include "watch/Watch.h"

namespace quorvel::companion {

int Watch(const TWatchOptions& options) {
  watch::TWatchSettings settings;
  settings.ports = options.ports;
  settings.address = options.group ? "group " + *options.group : options.bind;
  settings.group = options.group;
  settings.name = options.name;
  settings.parameterSets = options.parameterSets;
  settings.stall = options.stall;
  settings.json = options.json;
  try {
    settings.directory = OutputDirectory(options.directory);
  } catch (const EInOutError& e) {
    FailIo(e, options.directory.value_or("."));
    return kExitFailed;
  }
  try {
    inspect::TUdpPorts sockets({options.group.value_or(options.bind), options.group.has_value(), options.interface},
                               options.ports);
    // Each event flushed at once, so that a pipe, tee or the journal sees it as it happens.
    watch::TWatch watch(settings, [](const std::string& line) {
      try {
        Print(kOut, line + "\n");
      } catch (const EInOutError&) {
      }
    });
    const TStopOnSignal stop;
    inspect::Listen(
        sockets, options.seconds,
        [&](std::size_t port, inspect::TBytes datagram, inspect::TSender from, double at) { watch.Add(port, datagram, from, at); },
        {}, [&](double now) {
          const TWholeWrite whole;  // a second signal waits for a file being written
          watch.Tick(now);
        });
    return kExitOk;
  } catch (const inspect::ESocketError& e) {
    Fail(e.what());
    return kExitUsage;
  }
}

}  // namespace quorvel::companion
