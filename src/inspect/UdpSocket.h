#pragma once

// A UDP port to listen on. One backend per platform: UdpSocket_posix.cpp (BSD
// sockets) and UdpSocket_win32.cpp (Winsock).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace quorvel::inspect {

// A socket call that failed, with the system's error code (errno or WSAGetLastError).
class ESocketError : public std::runtime_error {
 public:
  ESocketError(const std::string& what, int code);
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

class TUdpReceiver {
 public:
  // An IPv4 address to bind to ("0.0.0.0": every address) and a port.
  TUdpReceiver(const std::string& address, int port);
  ~TUdpReceiver();
  TUdpReceiver(const TUdpReceiver&) = delete;
  TUdpReceiver& operator=(const TUdpReceiver&) = delete;

  // One datagram, waiting at most timeoutMs; nullopt when none came. sender becomes
  // "address:port". A datagram longer than the buffer is cut to its size.
  std::optional<std::size_t> Receive(std::span<std::uint8_t> buffer, int timeoutMs, std::string& sender);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace quorvel::inspect
