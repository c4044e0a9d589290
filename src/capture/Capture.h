#pragma once

// Frames from libpcap: captured live on an interface, binding nothing, or read from a
// capture file (pcap or pcapng; "-" for standard input). Capture_pcap.cpp, on Linux's
// libpcap and Windows's Npcap alike, each loaded at the first capture.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "packet/ByteReader.h"
#include "net/UdpSocket.h"

namespace quorvel::capture {

// A capture that cannot be had: no such interface, no right to capture, a file that is
// no capture, or a system without libpcap. The text says what to do.
class ECaptureError : public inspect::ESourceError {
 public:
  using inspect::ESourceError::ESourceError;
};

// One frame as captured, valid until the next, and the capture's time of it: seconds
// of the system clock.
// A frame as captured, at its time, and whether it is whole: the capture may keep only
// its first bytes (its snap length).
using TFrameSink = std::function<void(inspect::TBytes frame, double time, bool whole)>;

class TPcap {
 public:
  // A capture file, read to its end.
  static TPcap OpenFile(const std::string& path);
  // The interface, from now on, only what the kernel filter (libpcap's syntax) lets
  // through; nothing else is asked of the system. The filter is made for the
  // interface's link type: what a filter may name depends on it (VLAN tags are
  // Ethernet's; Linux cooked links, tun, WireGuard and PPP have none).
  static TPcap OpenLive(const std::string& interface, const std::function<std::string(int linkType)>& filter);
  TPcap(TPcap&&) noexcept;
  TPcap& operator=(TPcap&&) noexcept;
  ~TPcap();

  bool Live() const;
  int LinkType() const;
  // Hands at most max frames to the sink: those that have come, waiting at most
  // timeoutMs for the first when live; those next in the file otherwise.
  void Next(int timeoutMs, std::size_t max, const TFrameSink& sink);
  // A file at its end, or cut short by an error.
  bool Ended() const;
  // Why the file ended before its end: truncated or corrupt, in libpcap's words.
  const std::optional<std::string>& Error() const;
  // Live: the frames the kernel dropped because the capture's buffer was full.
  std::uint64_t Dropped() const;
  static constexpr std::size_t kBuffer = 8 << 20;

 private:
  struct TImpl;
  explicit TPcap(std::unique_ptr<TImpl> impl);
  std::unique_ptr<TImpl> impl_;
};

}  // namespace quorvel::capture
