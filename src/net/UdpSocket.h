#pragma once

// UDP ports to listen on, any number of them, with one wait over all. One backend per
// platform: UdpSocket_posix.cpp (BSD sockets, poll) and UdpSocket_win32.cpp (Winsock,
// WSAPoll: select would stop at 64 sockets).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "packet/ByteReader.h"
#include "Address.h"
#include "SourceFilter.h"

namespace quorvel::inspect {

// A source of datagrams that cannot be had: a port that cannot be bound, or a capture
// that cannot be opened. The text says which, and what to do.
class ESourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A socket call that failed, with the system's error code (errno or WSAGetLastError).
class ESocketError : public ESourceError {
 public:
  ESocketError(const std::string& what, int code);
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// Where to listen: a unicast address ("0.0.0.0": every address), or a multicast group
// joined on the interface with this address ("0.0.0.0": the system's choice), from the
// senders its filter admits: the system's own filter keeps the others out.
struct TListenAddress {
  std::string address = "0.0.0.0";
  bool group = false;
  std::string interface = "0.0.0.0";
  TSourceFilter sources{};
};

// One port and where to listen on it.
struct TListenPort {
  TListenAddress at;
  int port = 0;
  // Had if it can be: one that cannot be bound is left unheard rather than failing the
  // listen (the RTCP port beside a stream's, which another receiver may hold).
  bool ifFree = false;
};

// One datagram: the index of its port in the list it was bound from, who sent it, and
// when the system received it (seconds of the system clock), where the system says.
using TDatagramSink =
    std::function<void(std::size_t port, TBytes datagram, TSender sender, std::optional<double> received)>;

// Where datagrams come from: the ports' sockets, or a capture (live, or a recording
// read as fast as it can be).
class TDatagramSource {
 public:
  virtual ~TDatagramSource() = default;
  // Waits at most timeoutMs for datagrams and hands each that has arrived to the sink.
  virtual void Receive(int timeoutMs, const TDatagramSink& sink) = 0;
  // A recording: its datagrams come as fast as they can be read, each with the time
  // it was recorded, and it ends.
  virtual bool Recorded() const { return false; }
  virtual bool Ended() const { return false; }
  // The bytes the system may hold between two reads, as granted, and whether it granted
  // less than was asked (on Linux: net.core.rmem_max).
  virtual std::size_t ReceiveBuffer() const = 0;
  virtual bool ReceiveBufferCapped() const = 0;
  // The datagrams this machine dropped because its buffer was full, apart from loss on
  // the way; nullopt where the system does not say (Windows).
  virtual std::optional<std::uint64_t> DroppedHere(std::size_t port) const = 0;
  // Whether datagrams come with the system's receive time (Linux: SO_TIMESTAMPNS).
  virtual bool SystemTimes() const = 0;
  // Whether the port is listened on: false for one taken only if free, that was not.
  virtual bool Heard(std::size_t) const { return true; }
};

class TUdpPorts final : public TDatagramSource {
 public:
  // Binds every port of the list at the address, joining the group on each; throws
  // ESocketError naming the first that cannot be bound or joined. A group's ports take
  // only what was sent to that group, shared with the other receivers on the machine,
  // and leave the group when closed.
  TUdpPorts(const TListenAddress& where, std::span<const int> ports);
  // The same with an address of its own for each port.
  explicit TUdpPorts(std::span<const TListenPort> ports);
  ~TUdpPorts();
  TUdpPorts(const TUdpPorts&) = delete;
  TUdpPorts& operator=(const TUdpPorts&) = delete;

  // Waits at most timeoutMs for datagrams and hands each that has arrived to the sink,
  // a bounded number per port and call, so that no busy port starves the others. A
  // datagram longer than 64 KiB is cut to it.
  void Receive(int timeoutMs, const TDatagramSink& sink) override;

  // Of each port's socket.
  std::size_t ReceiveBuffer() const override;
  bool ReceiveBufferCapped() const override;
  std::optional<std::uint64_t> DroppedHere(std::size_t port) const override;
  bool SystemTimes() const override;
  bool Heard(std::size_t port) const override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// A socket that sends datagrams, to any address and port; a group's with the system's
// choice of interface, and to this machine too.
class TUdpSender {
 public:
  TUdpSender();
  ~TUdpSender();
  TUdpSender(const TUdpSender&) = delete;
  TUdpSender& operator=(const TUdpSender&) = delete;
  // Throws ESocketError when the system refuses it.
  void Send(TSender to, TBytes datagram);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// How long a listen lasted, and whether StopListening ended it before its time.
struct TListened {
  double seconds = 0;
  bool cutShort = false;
};

// Receives on every port for the given seconds, or until enough() says so after a
// datagram, or StopListening is called; at is the time since the start, of the
// system's receive time where it gives one, so that a pause of this program moves no
// arrival figure. A recording is read to its end, whatever the seconds, and its times
// are those it holds, from its first datagram on.
// tick, when given, is called at each wake-up (at least five times a second) with the
// time since the start: for what must happen while nothing arrives.
TListened Listen(TDatagramSource& source, double seconds,
                 const std::function<void(std::size_t, TBytes, TSender, double at)>& sink,
                 const std::function<bool()>& enough = {}, const std::function<void(double)>& tick = {});

// Ends the listen under way, or the next, within a wait: what a signal handler may call.
void StopListening() noexcept;
// Whether it was called: for loops of other kinds that end on the same signal.
bool StopAsked() noexcept;

}  // namespace quorvel::inspect
