// quorvel-sdp watch: every port's stream for as long as it runs, its file kept current,
// one line for each thing that happens, and the page and metrics of them all.

#include <filesystem>
#include <optional>

#include "Commands.h"
#include "Output.h"
#include "Signals.h"
#include "Sources.h"
#include "Utf8.h"
#include "Version.h"
#include "decode/Decoder.h"
#include "http/HttpServer.h"
#include "net/UdpSocket.h"
#include "watch/Site.h"
#include "watch/Watch.h"

namespace quorvel::companion {
namespace {

// How often the page's board is made anew: the page asks once a second.
constexpr double kPublishEvery = 0.5;

std::string HttpUrl(const THttpAddress& at, int port) {
  const bool six = at.address.find(':') != std::string::npos;
  return "http://" + (six ? "[" + at.address + "]" : at.address) + ":" + std::to_string(port) + "/";
}

}  // namespace

int Watch(const TWatchOptions& options) {
  // From the start: a service manager's SIGTERM may come at any moment.
  const TStopOnSignal stop;
  watch::TWatchSettings settings;
  settings.ports = options.ports;
  settings.address = options.group ? "group " + *options.group : options.bind;
  if (options.group && !options.sources.empty())
    settings.address += " from " + inspect::TSourceFilter::Including(options.sources).Text();
  settings.group = options.group;
  settings.interface = options.interface;
  settings.sourceFilter = options.sourceFilter;
  settings.name = options.name;
  settings.parameterSets = options.parameterSets;
  settings.stall = options.stall;
  settings.lookEvery = options.lookEvery;
  settings.health.freeze = options.freeze;
  settings.health.noise = decode::FromDecibels(options.freezeNoise);
  settings.health.black = options.black;
  settings.silence.seconds = options.silence;
  settings.json = options.json;
  try {
    settings.directory = OutputDirectory(options.directory);
  } catch (const EInOutError& e) {
    FailIo(e, options.directory.value_or("."));
    return kExitFailed;
  }
  // Said at the start, not at the first stream's: a service that can never write a
  // file ends at once, where its manager says so.
  {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path directory(settings.directory);
    const fs::file_status status = fs::status(directory, error);
    const std::string shown = Escaped(ToUtf8(settings.directory));
    if (status.type() == fs::file_type::not_found) {
      Fail("the directory " + shown + " does not exist: make it, or name another with --directory");
      return kExitUsage;
    }
    if (status.type() != fs::file_type::directory && status.type() != fs::file_type::unknown && !error) {
      Fail(shown + " is no directory: name one with --directory");
      return kExitUsage;
    }
  }
  // Said once: the page and metrics show these states as unknown, never as fine.
  if (!decode::HaveDecoder()) Warn("frozen and black pictures are not judged, for want of a decoder: " + decode::DecoderMissing());
  try {
    // Captured, it binds nothing: the players keep their ports.
    std::vector<inspect::TListenPort> ports = ListenPorts(options.ports, options.bind, options.group, options.interface, options.sources);
    const std::vector<std::optional<std::size_t>> rtcpOf = AddRtcpPorts(ports);
    const std::unique_ptr<inspect::TDatagramSource> source =
        OpenSource(TCaptureOptions{.interface = options.capture, .file = {}}, ports);
    inspect::TDatagramSource& sockets = *source;
    std::string unheard;
    for (std::size_t i = options.ports.size(); i < ports.size(); ++i)
      if (!sockets.Heard(i)) unheard += (unheard.empty() ? "" : ", ") + std::to_string(ports[i].port);
    if (!unheard.empty())
      Warn("another program holds the port above a stream's, where its RTCP comes (" + unheard +
           "): what those senders report there is not read");
    settings.systemTimes = sockets.SystemTimes();
    settings.droppedHere = [&sockets](std::size_t port) { return sockets.DroppedHere(port); };
    settings.receiveBuffer = sockets.ReceiveBuffer();
    settings.receiveBufferCapped = sockets.ReceiveBufferCapped();
    watch::TBoardSlot board;
    std::optional<http::THttpServer> server;
    if (options.http) {
      const THttpAddress& at = *options.http;
      try {
        server.emplace(at.address, at.port, [&board](std::string_view path) { return watch::Serve(board, path); },
                       http::TLimits{.names = options.httpNames});
      } catch (const http::EHttpError& e) {
        Fail(std::string(e.what()) + ": choose another with --http ADDR:PORT, or serve nothing with --no-http");
        return kExitUsage;
      }
      const std::string url = HttpUrl(at, server->Port());
      if (at.address != "127.0.0.1" && at.address != "::1")
        Warn("the page and metrics at " + url + " are open to anyone who reaches this address: they show every stream's sender");
      Print(kErr, "quorvel-sdp: the page at " + url + ", metrics at " + url + "metrics\n");
    }
    // Each event flushed at once, so that a pipe, tee or the journal sees it as it happens.
    watch::TWatch watch(settings, [](const std::string& line) {
      try {
        Print(kOut, line + "\n");
      } catch (const EInOutError&) {
      }
    });
    double nextPublish = 0;
    inspect::Listen(
        sockets, options.seconds,
        [&](std::size_t port, inspect::TBytes datagram, inspect::TSender from, double at) {
          if (const std::optional<std::size_t> stream = rtcpOf[port]) watch.AddBeside(*stream, datagram, from, at);
          if (port < options.ports.size()) watch.Add(port, datagram, from, at);
        },
        {}, [&](double now) {
          {
            const TWholeWrite whole;  // a second signal waits for a file being written
            watch.Tick(now);
          }
          if (server && now >= nextPublish) {
            nextPublish = now + kPublishEvery;
            watch::TBoard made = watch.Board(now);
            made.version = QUORVEL_VERSION_TEXT;
            board.Publish(std::move(made));
            watch.SetPictures(board.Looking());
          }
        });
    return SayCaptureEnd(sockets) ? kExitOk : kExitUsage;
  } catch (const inspect::ESourceError& e) {
    Fail(e.what());
    return kExitUsage;
  }
}

}  // namespace quorvel::companion
