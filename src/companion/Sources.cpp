/*
 * Turns the options of a listen into a list of ports and one source of datagrams, and afterwards
 * reports what a capture lost. ListenPorts builds the list, AddRtcpPorts may lengthen it, and
 * OpenSource opens sockets or a capture on the result, so those calls go in that order. A port's
 * index ties an arriving datagram to its stream, so new entries are appended and the old ones stay
 * in place. SayCaptureEnd runs once the listen is over and turns a broken capture into false for
 * the exit code.
 */
#include "Sources.h"

#include <algorithm>

#include "Output.h"

namespace quorvel::companion {

std::vector<inspect::TListenPort> ListenPorts(std::span<const int> ports, const std::string& bind,
                                              const std::optional<std::string>& group, const std::string& interface,
                                              std::span<const inspect::TIpAddress> sources) {
  std::vector<inspect::TListenPort> listen;
  listen.reserve(ports.size());
  const inspect::TSourceFilter filter = inspect::TSourceFilter::Including(sources);
  // With a group, its address takes the place of bind, and the flag beside it marks the entry as a
  // group's.
  for (const int port : ports) listen.push_back({{group.value_or(bind), group.has_value(), interface, filter}, port});
  return listen;
}

std::optional<std::string> SourcesMisused(const std::optional<std::string>& group, std::span<const inspect::TIpAddress> sources,
                                          bool capture) {
  // The two misuses exclude each other, since the first needs a group and the second needs none:
  // their order does not matter.
  if (group && inspect::IsSourceSpecific(*group) && sources.empty())
    return *group + " is a source-specific group (" + inspect::SourceSpecificRange(*group) +
           "), joined only from a sender: give --source SENDER";
  if (!group && !capture && !sources.empty())
    return "--source names the senders of a group to join: give --group (or --capture, which follows only theirs)";
  return std::nullopt;
}

std::vector<std::optional<std::size_t>> AddRtcpPorts(std::vector<inspect::TListenPort>& ports) {
  // Counted before the list grows, so that the loop visits the streams alone and an appended port
  // gets no RTCP port of its own. Ports 5004 and 5006 become 5004, 5006, 5005, 5007, and the
  // result is none, none, 0, 1.
  const std::size_t streams = ports.size();
  const auto listed = [&](const inspect::TListenPort& p) {
    return std::find_if(ports.begin(), ports.end(), [&](const inspect::TListenPort& q) {
      return q.port == p.port && q.at.address == p.at.address;
    });
  };
  std::vector<std::optional<std::size_t>> streamOf(streams);
  for (std::size_t i = 0; i < streams; ++i) {
    // There is no port above 65535, so such a stream gets no RTCP entry.
    if (ports[i].port >= 65535) continue;
    inspect::TListenPort above = ports[i];
    ++above.port;
    above.ifFree = true;
    // With 5004 and 5005 both listed, 5005 stays at index 1 and is marked as carrying the RTCP of
    // stream 0, while still being a stream itself; its own 5006 is then appended. A caller must
    // therefore test for both uses of one port, as Watch does.
    if (const auto found = listed(above); found != ports.end()) {
      streamOf[static_cast<std::size_t>(found - ports.begin())] = i;
      continue;
    }
    ports.push_back(above);
    streamOf.push_back(i);
  }
  return streamOf;
}

std::unique_ptr<inspect::TDatagramSource> OpenSource(const TCaptureOptions& capture,
                                                     std::span<const inspect::TListenPort> ports) {
  if (!capture.Any()) return std::make_unique<inspect::TUdpPorts>(ports);
  // The file is looked at before the interface, as in CaptureText, so that the report names the
  // source really opened. Below this line the interface must be set.
  if (capture.file) return std::make_unique<capture::TCaptureSource>(capture::TPcap::OpenFile(*capture.file), ports);
  const auto group = std::find_if(ports.begin(), ports.end(), [](const inspect::TListenPort& p) { return p.at.group; });
  if (group != ports.end())
    Warn("a capture joins no group: it sees " + group->at.address +
         "'s packets only while a receiver on this machine (the player, or a listen with --group) has joined it, or "
         "the network floods them");
  // The kernel's filter depends on the link type, so it is built in a callback that receives it.
  return std::make_unique<capture::TCaptureSource>(
      capture::TPcap::OpenLive(*capture.interface, [&](int linkType) { return capture::KernelFilter(ports, linkType); }),
      ports);
}

std::unique_ptr<capture::TCaptureSource> OpenFlows(const std::string& file, std::span<const inspect::TIpAddress> senders) {
  return std::make_unique<capture::TCaptureSource>(capture::TPcap::OpenFile(file),
                                                   inspect::TSourceFilter::Including(senders));
}

std::string CaptureText(const TCaptureOptions& capture) {
  if (capture.file) return "read from " + (*capture.file == "-" ? std::string("standard input") : *capture.file);
  if (capture.interface) return "captured on " + *capture.interface;
  return "";
}

// Each count above nought gives a warning but leaves the result true; only a read error makes it
// false.
bool SayCaptureEnd(const inspect::TDatagramSource& source) {
  const auto* captured = dynamic_cast<const capture::TCaptureSource*>(&source);
  if (!captured) return true;
  const capture::TFrameCounts& counts = captured->Frames().Counts();
  // What was under way at the end never completed either.
  if (const std::int64_t dropped = counts.fragmentsDropped + captured->Frames().PendingFragments(); dropped > 0)
    Warn(std::to_string(dropped) +
         " IP fragments belong to datagrams that never completed in the capture: they are not counted");
  if (counts.fragmentsConflicting > 0)
    Warn(std::to_string(counts.fragmentsConflicting) +
         " IP fragments belong to datagrams whose fragments overlap with other bytes: no receiver can tell the "
         "datagram, and they are not counted");
  if (counts.cut > 0)
    Warn(std::to_string(counts.cut) +
         " frames were cut short by the capture's snap length and are not counted: capture with -s 0");
  if (counts.overlong > 0)
    Warn(std::to_string(counts.overlong) +
         " frames, captured whole, are shorter than their IP or UDP length says: a sender's fault; they are not "
         "counted");
  if (captured->UnfollowedDatagrams() > 0)
    Warn("the capture holds more than " + std::to_string(capture::TCaptureSource::kMaxFlows) + " RTP flows: " +
         std::to_string(captured->UnfollowedDatagrams()) + " datagrams of the others are not followed: learn them with --port");
  // Comes last, so that the counts are told even when the capture broke off.
  if (const auto& error = captured->Error()) {
    Fail(source.Recorded() ? "the capture file cannot be read to its end: " + *error + "; what was read is reported"
                           : "the capture stopped: " + *error);
    return false;
  }
  return true;
}

}  // namespace quorvel::companion
