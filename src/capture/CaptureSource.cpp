#include "CaptureSource.h"

#include <algorithm>

#include "packet/Rtp.h"

namespace quorvel::capture {
namespace {

TLink LinkOrThrow(const TPcap& pcap) {
  const int type = pcap.LinkType();
  const auto link = LinkOf(type);
  if (!link)
    throw ECaptureError("the capture's link type " + std::to_string(type) +
                        " is not one read here: Ethernet, Linux cooked (SLL, SLL2), raw IP or BSD loopback");
  return *link;
}

}  // namespace

std::string KernelFilter(std::span<const inspect::TListenPort> ports, int linkType) {
  // Runs of consecutive ports with the same address become one range.
  std::string terms;
  for (std::size_t i = 0; i < ports.size();) {
    std::size_t j = i;
    while (j + 1 < ports.size() && ports[j + 1].port == ports[j].port + 1 &&
           ports[j + 1].at.address == ports[i].at.address && ports[j + 1].at.sources == ports[i].at.sources)
      ++j;
    const std::string range = i == j ? "dst port " + std::to_string(ports[i].port)
                                     : "dst portrange " + std::to_string(ports[i].port) + "-" +
                                           std::to_string(ports[j].port);
    const std::string& address = ports[i].at.address;
    const bool any = address == "0.0.0.0" || address == "::" || address.empty();
    // Only the senders a join by source would let in, as the kernel's filter would.
    const inspect::TSourceFilter& filter = ports[i].at.sources;
    std::string senders;
    for (const inspect::TIpAddress& source : filter.sources)
      senders += (senders.empty() ? "src host " : " or src host ") + inspect::AddressText(source);
    if (!senders.empty()) senders = (filter.exclude ? " and not (" : " and (") + senders + ")";
    terms += (terms.empty() ? "" : " or ") +
             (any && senders.empty() ? range : "(" + (any ? "" : "dst host " + address + " and ") + range + senders + ")");
    i = j + 1;
  }
  // Every fragment of a UDP datagram, the first (offset 0, more to come) with the rest:
  // only the first says the port, and a datagram is whole, to be kept or passed over,
  // only with all of them. IPv6's fragments, and its packets whose options come before
  // the UDP header, are had whole for the same reason: a filter cannot walk the headers.
  const std::string ip = "(udp and (" + terms + ")) or (ip proto 17 and (ip[6:2] & 0x3fff) != 0) or "
                         "(ip6 and (ip6[6] == 44 or ip6[6] == 0 or ip6[6] == 60))";
  // Tags are Ethernet's: libpcap refuses vlan on other links (Linux cooked, as on any).
  constexpr int kEthernet = 1;
  return linkType == kEthernet ? "(" + ip + ") or (vlan and (" + ip + "))" : ip;
}

TCaptureSource::TCaptureSource(TPcap pcap, std::span<const inspect::TListenPort> ports)
    : pcap_(std::move(pcap)), frames_(LinkOrThrow(pcap_)), byPort_(65536, -1) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const inspect::TListenPort& p = ports[i];
    byPort_[static_cast<std::size_t>(p.port)] = static_cast<std::int32_t>(i);
    addresses_.push_back(inspect::ParseAddress(p.at.address).value_or(inspect::TIpAddress()));
    senders_.push_back(p.at.sources);
  }
}

TCaptureSource::TCaptureSource(TPcap pcap, inspect::TSourceFilter senders)
    : pcap_(std::move(pcap)), frames_(LinkOrThrow(pcap_)), discover_(true), discovered_(std::move(senders)) {}

std::optional<std::uint64_t> TCaptureSource::DroppedHere(std::size_t) const {
  if (!pcap_.Live()) return std::nullopt;
  return pcap_.Dropped();
}

std::optional<std::size_t> TCaptureSource::Index(const TUdpDatagram& d) {
  if (!discover_) {
    const std::int32_t i = byPort_[d.destinationPort];
    if (i < 0) return std::nullopt;
    const inspect::TIpAddress& address = addresses_[static_cast<std::size_t>(i)];
    if (!address.Unspecified() && address != d.destination) return std::nullopt;
    // A capture file has no kernel filter: the senders are told apart here too.
    if (!senders_[static_cast<std::size_t>(i)].Admits(d.source)) return std::nullopt;
    return static_cast<std::size_t>(i);
  }
  if (!discovered_.Admits(d.source)) return std::nullopt;
  const TFlow flow{d.destination, d.destinationPort};
  if (const auto it = found_.find(flow); it != found_.end()) return it->second;
  // A flow is followed from its first RTP packet on: DNS and the like are not streams.
  if (!inspect::ParseRtp(d.payload) || inspect::IsRtcp(d.payload)) return std::nullopt;
  if (flows_.size() == kMaxFlows) {
    ++unfollowedDatagrams_;
    return std::nullopt;
  }
  found_.emplace(flow, flows_.size());
  flows_.push_back(flow);
  return flows_.size() - 1;
}

void TCaptureSource::Receive(int timeoutMs, const inspect::TDatagramSink& sink) {
  pcap_.Next(timeoutMs, kBatch, [&](inspect::TBytes frame, double time, bool whole) {
    const auto datagram = frames_.Add(frame, time, whole);
    if (!datagram) return;
    const auto index = Index(*datagram);
    if (!index) return;
    sink(*index, datagram->payload, inspect::TSender{datagram->source, datagram->sourcePort}, time);
  });
}

}  // namespace quorvel::capture
