#pragma once

// A small HTTP/1.1 server for what a program shows of itself: GET and HEAD of paths a
// handler answers, on a thread of its own. Whoever reaches the port is untrusted: the
// request line and headers are limited, a request may carry no body, the connections
// at once are limited, and a client that is idle or slow is dropped, so nobody can
// hold the server or make it grow; only the names it is reached by are answered. It
// knows nothing of what it serves.

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::http {

// The server could not start: its address or port cannot be bound.
class EHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

// Called on the server's thread with the path of a GET or HEAD request (the target
// without its query, still percent-encoded); for HEAD only the body's length is sent.
using THandler = std::function<TResponse(std::string_view path)>;

struct TLimits {
  std::size_t headerBytes = 8 * 1024;  // request line and headers: 431 beyond
  std::size_t connections = 64;        // at once: those beyond are closed at once
  double requestSeconds = 5;           // to send a whole request, or be dropped
  // The names the server is reached by, besides "localhost" and its own address (and,
  // listening on every address, any IP address): a request for another Host gets 421.
  // A page elsewhere whose name is made to point here (DNS rebinding) names its own.
  std::vector<std::string> names = {};
};

// Whether a request whose Host header is host (empty: none) is for a server that
// listens on address and goes by these names.
bool HostAdmitted(std::string_view host, const std::string& address, const std::vector<std::string>& names);

class THttpServer {
 public:
  // Listens on the IPv4 or IPv6 address and port (0: one the system picks) and serves
  // until destroyed; throws EHttpError when it cannot.
  THttpServer(const std::string& address, int port, THandler handler, TLimits limits = {});
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  int Port() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// The text with each %XX decoded; a % without two hexadecimal digits after it stays as
// it is, so that it matches nothing a handler knows.
std::string PercentDecoded(std::string_view text);
// The text as one path segment: what is not unreserved (RFC 3986) as %XX.
std::string PercentEncoded(std::string_view text);

}  // namespace quorvel::http
