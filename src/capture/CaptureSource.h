#pragma once

// A capture as the listening loop takes datagrams: each UDP datagram it holds, to one
// of the ports asked (as a socket bound there would take it), or to each UDP flow
// that carries RTP, found as it comes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Capture.h"
#include "Frames.h"
#include "net/UdpSocket.h"

namespace quorvel::capture {

// Where a flow goes: its destination address and port.
struct TFlow {
  inspect::TIpAddress destination;
  std::uint16_t port = 0;
  auto operator<=>(const TFlow&) const = default;
};

// The kernel filter for the ports: UDP to them (to the group or address where one is
// given), IPv4 fragments after the first and IPv6's fragments and options (they have
// no port to filter by), with and without VLAN tags.
std::string KernelFilter(std::span<const inspect::TListenPort> ports, int linkType);

class TCaptureSource final : public inspect::TDatagramSource {
 public:
  // The ports' datagrams: to a group, only those sent to it; to an address other than
  // 0.0.0.0, only those sent to it; only from the senders each port's filter admits.
  TCaptureSource(TPcap pcap, std::span<const inspect::TListenPort> ports);
  // Every UDP flow that carries RTP from the senders admitted, up to kMaxFlows, each an
  // index in order of its first packet.
  explicit TCaptureSource(TPcap pcap, inspect::TSourceFilter senders = {});

  void Receive(int timeoutMs, const inspect::TDatagramSink& sink) override;
  bool Recorded() const override { return !pcap_.Live(); }
  bool Ended() const override { return pcap_.Ended(); }
  std::size_t ReceiveBuffer() const override { return pcap_.Live() ? TPcap::kBuffer : 0; }
  bool ReceiveBufferCapped() const override { return false; }
  // The capture's drops, which are of every port it takes; none for a file.
  std::optional<std::uint64_t> DroppedHere(std::size_t) const override;
  bool SystemTimes() const override { return true; }

  const std::optional<std::string>& Error() const { return pcap_.Error(); }
  const TFrames& Frames() const { return frames_; }
  // Found flows, by index.
  const std::vector<TFlow>& Flows() const { return flows_; }
  // Datagrams of flows past kMaxFlows, and how many such flows (up to the table's bound).
  std::int64_t UnfollowedDatagrams() const { return unfollowedDatagrams_; }
  static constexpr std::size_t kMaxFlows = 64;
  // Frames read at most in one turn of the loop.
  static constexpr std::size_t kBatch = 256;

 private:
  std::optional<std::size_t> Index(const TUdpDatagram& d);

  TPcap pcap_;
  TFrames frames_;
  std::vector<inspect::TIpAddress> addresses_;  // of each port: unspecified for any
  std::vector<inspect::TSourceFilter> senders_;  // of each port
  std::vector<std::int32_t> byPort_;  // port number to index, -1 for none
  bool discover_ = false;
  inspect::TSourceFilter discovered_;  // the senders of the flows found
  std::map<TFlow, std::size_t> found_;
  std::vector<TFlow> flows_;
  std::int64_t unfollowedDatagrams_ = 0;
};

}  // namespace quorvel::capture
