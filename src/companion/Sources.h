#pragma once

// Where check, learn and watch take their datagrams from: the ports' sockets, a live
// capture on an interface (binding nothing, so that a player keeps its port), or a
// capture file.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "capture/CaptureSource.h"
#include "net/UdpSocket.h"

namespace quorvel::companion {

// Each port at the one address learn and watch listen on: the group, joined on the
// interface from the senders given (all when none), or the address bound; in the order
// given, which is their index in what arrives.
std::vector<inspect::TListenPort> ListenPorts(std::span<const int> ports, const std::string& bind,
                                              const std::optional<std::string>& group, const std::string& interface,
                                              std::span<const inspect::TIpAddress> sources);

// The usage error of a listen by learn or watch that cannot take what it is asked to:
// a source-specific group without a sender, senders without a group or a capture to
// follow them in; nullopt when there is none.
std::optional<std::string> SourcesMisused(const std::optional<std::string>& group, std::span<const inspect::TIpAddress> sources,
                                          bool capture);

// Appends to the streams' ports the one above each, where RFC 3550 has its RTCP go,
// taken only if free: a sender may send none there, and another receiver may hold it.
// One that is itself listed is not added again. For each port of the list as it then
// is, the stream whose RTCP it carries, if any.
std::vector<std::optional<std::size_t>> AddRtcpPorts(std::vector<inspect::TListenPort>& ports);

// The sockets, or the capture; an ESourceError when it cannot be had.
// Capturing a group's port joins no group: that is said here, once.
std::unique_ptr<inspect::TDatagramSource> OpenSource(const TCaptureOptions& capture,
                                                     std::span<const inspect::TListenPort> ports);
// Every UDP flow of the capture file that carries RTP, from the senders given (all when
// none).
std::unique_ptr<capture::TCaptureSource> OpenFlows(const std::string& file, std::span<const inspect::TIpAddress> senders);

// How the report names the listen: "captured on lo", "read from cam.pcap"; empty for
// the sockets.
std::string CaptureText(const TCaptureOptions& capture);

// After the listen, on standard error: what the capture held that was not followed
// (IPv6, fragments that never completed, frames the snap length cut), and why a file
// ended before its end. False for the latter: what was read was reported, and the
// exit code says the file was not read whole.
bool SayCaptureEnd(const inspect::TDatagramSource& source);

}  // namespace quorvel::companion
