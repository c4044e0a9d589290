// quorvel-sdp check: whether a receiver with this description will decode what arrives.

#include "Commands.h"
#include "Output.h"
#include "Utf8.h"
#include "inspect/StreamCheck.h"
#include "inspect/UdpSocket.h"
#include "stream/FileSystem.h"

namespace quorvel::companion {
namespace {

std::string ReadWholeFile(const TText& path) {
  TFile file = TFile::OpenForReading(path);
  std::string bytes;
  char block[4096];
  while (const std::size_t n = file.Read(block, sizeof block)) {
    bytes.append(block, n);
    if (bytes.size() > (1u << 20)) break;  // a description is a few hundred bytes
  }
  file.Close();
  return bytes;
}

}  // namespace

int Check(const TCheckOptions& options) {
  std::string text;
  try {
    text = ReadWholeFile(FromUtf8(options.file));
  } catch (const EInOutError& e) {
    Fail(options.file + ": " + e.what());
    return kExitUsage;
  }
  std::string reason;
  const auto description = inspect::ReadDescription(text, reason);
  if (!description) {
    Fail(options.file + ": cannot check the stream: " + reason);
    return kExitUsage;
  }
  try {
    const int port = description->port;
    // A file that names a group is received as players receive it: by joining it.
    const bool group = inspect::IsMulticast(description->address);
    const inspect::TListenAddress at{group ? description->address : options.bind, group, options.interface};
    inspect::TUdpPorts socket(at, std::span(&port, 1));
    inspect::TObservation observed;
    inspect::Listen(socket, options.seconds, [&](std::size_t, inspect::TBytes datagram, inspect::TSender from,
                                                 double at) { observed.Add(datagram, from, at); });
    const inspect::TCheckResult result =
        inspect::CheckStream(*description, observed, (group ? "group " : "") + at.address, options.seconds);
    std::string report;
    for (const std::string& line : result.report) report += line + '\n';
    if (socket.ReceiveBufferCapped() && observed.Datagrams() > 0)
      report += "receive buffer: " + std::to_string(socket.ReceiveBuffer() / 1024) +
                " KiB, the system's limit (Linux: net.core.rmem_max), of 8192 KiB asked\n";
    for (const std::string& problem : result.problems) report += "problem: " + problem + '\n';
    Print(kOut, report + result.verdict + '\n');
    return result.exitCode;
  } catch (const inspect::ESocketError& e) {
    Fail(e.what());
    return kExitUsage;
  } catch (const EInOutError& e) {
    // A verdict that cannot be printed is no verdict: not 1, which says the stream fails.
    Fail(e.what());
    return kExitUsage;
  }
}

}  // namespace quorvel::companion
