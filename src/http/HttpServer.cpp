#include "HttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <list>
#include <optional>
#include <thread>

namespace quorvel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// What the page is allowed to load: its own script, style, pictures and data, nothing
// from elsewhere, and no frame may hold it.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

class TSession;

// What every connection shares; lives as long as the server's thread and its handlers.
struct TShared {
  THandler handler;
  TLimits limits;
  std::string address;  // listened on
  // The connections in the order they came, so that the oldest one waiting for its
  // request gives way when a newcomer would be one too many.
  std::list<std::weak_ptr<TSession>> sessions;
};

class TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(tcp::socket socket, TShared& shared) : stream_(std::move(socket)), shared_(shared) {}
  ~TSession() { Leave(); }

  void Start(std::list<std::weak_ptr<TSession>>::iterator place) {
    place_ = place;
    listed_ = true;
    Read();
  }
  bool Waiting() const { return waiting_; }
  void Drop() {
    // Counted no more at once: the newcomer it gives way to takes its place now.
    Leave();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void Leave() {
    if (listed_) shared_.sessions.erase(place_);
    listed_ = false;
  }

  void Read() {
    waiting_ = true;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.limits.headerBytes));
    stream_.expires_after(Seconds(shared_.limits.requestSeconds));
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
  }

  void OnRead(beast::error_code error) {
    waiting_ = false;
    if (error == bhttp::error::header_limit || error == bhttp::error::buffer_overflow)
      return Answer(431, "request header fields too large", false);
    if (error == bhttp::error::end_of_stream || error == beast::error::timeout || error == asio::error::operation_aborted)
      return Drop();
    if (error) return Answer(400, "bad request", false);
    const auto& request = parser_->get();
    const bool head = request.method() == bhttp::verb::head;
    if (request.method() != bhttp::verb::get && !head) return Answer(405, "method not allowed", false);
    // A body could only be read to be thrown away.
    if (request.chunked() || (request.has_content_length() && parser_->content_length().value_or(0) > 0))
      return Answer(413, "a request takes no body", false);
    // HTTP/1.1 requires a Host; one that names no name of this server is a page
    // elsewhere that rebound its name to this address.
    const auto host = request.find(bhttp::field::host);
    if (host == request.end() && request.version() >= 11) return Answer(400, "bad request: no Host", false);
    if (host != request.end() &&
        !HostAdmitted(std::string_view(host->value().data(), host->value().size()), shared_.address, shared_.limits.names))
      return Answer(421, "misdirected request: this server is not reached by that name", false);
    const std::string_view target(request.target().data(), request.target().size());
    if (target.empty() || target.front() != '/') return Answer(400, "bad request", false);
    TResponse response;
    try {
      response = shared_.handler(target.substr(0, target.find('?')));
    } catch (const std::exception&) {
      response = {500, "text/plain; charset=utf-8", "internal error\n"};
    }
    Send(std::move(response), request.keep_alive(), head, request.version());
  }

  void Answer(int status, const char* text, bool keepAlive) {
    Send({status, "text/plain; charset=utf-8", std::string(text) + "\n"}, keepAlive, false, 11);
  }

  void Send(TResponse response, bool keepAlive, bool head, unsigned version) {
    response_ = {};
    response_.version(version);
    response_.result(static_cast<bhttp::status>(response.status));
    response_.set(bhttp::field::content_type, response.contentType);
    response_.set(bhttp::field::cache_control, "no-store");
    response_.set("Content-Security-Policy", kPolicy);
    response_.set("X-Content-Type-Options", "nosniff");
    response_.set("Referrer-Policy", "no-referrer");
    if (response.status == 405) response_.set(bhttp::field::allow, "GET, HEAD");
    const std::size_t length = response.body.size();
    if (!head) response_.body() = std::move(response.body);
    response_.content_length(length);
    response_.keep_alive(keepAlive);
    stream_.expires_after(Seconds(shared_.limits.requestSeconds));
    bhttp::async_write(stream_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (!error && self->response_.keep_alive()) return self->Read();
      self->Drop();
    });
  }

  static std::chrono::steady_clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }

  beast::tcp_stream stream_;
  TShared& shared_;
  // Twice the header limit, so that the parser's limit, with its 431, comes first.
  beast::flat_buffer buffer_{2 * shared_.limits.headerBytes};
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
  bhttp::response<bhttp::string_body> response_;
  std::list<std::weak_ptr<TSession>>::iterator place_;
  bool waiting_ = false, listed_ = false;
};

}  // namespace

struct THttpServer::TImpl {
  TShared shared;  // first: the handlers that the context destroys last still use it
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  std::thread thread;

  void Accept() {
    acceptor.async_accept(asio::make_strand(context), [this](beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (!error) Take(std::move(socket));
      Accept();
    });
  }

  void Take(tcp::socket socket) {
    if (shared.sessions.size() >= shared.limits.connections) {
      // One too many: the oldest that has not sent its request goes, so that a crowd of
      // idle connections cannot keep a client that asks out; when all are busy, the
      // newcomer goes.
      for (const auto& weak : shared.sessions)
        if (const auto session = weak.lock(); session && session->Waiting()) {
          session->Drop();
          break;
        }
      if (shared.sessions.size() >= shared.limits.connections) {
        beast::error_code ignored;
        socket.close(ignored);
        return;
      }
    }
    auto session = std::make_shared<TSession>(std::move(socket), shared);
    session->Start(shared.sessions.insert(shared.sessions.end(), session));
  }
};

THttpServer::THttpServer(const std::string& address, int port, THandler handler, TLimits limits)
    : impl_(std::make_unique<TImpl>()) {
  impl_->shared.handler = std::move(handler);
  impl_->shared.limits = std::move(limits);
  impl_->shared.address = address;
  beast::error_code error;
  const asio::ip::address ip = asio::ip::make_address(address, error);
  if (error) throw EHttpError("\"" + address + "\" is no IP address");
  const tcp::endpoint at(ip, static_cast<unsigned short>(port));
  tcp::acceptor& acceptor = impl_->acceptor;
  const auto fail = [&](const char* what) {
    throw EHttpError("cannot " + std::string(what) + " " + address + ":" + std::to_string(port) + ": " + error.message());
  };
  if (acceptor.open(at.protocol(), error)) fail("listen on");
  // Not SO_REUSEADDR on Windows: there it would let another program take the port too.
#ifndef _WIN32
  if (acceptor.set_option(asio::socket_base::reuse_address(true), error)) fail("listen on");
#endif
  if (acceptor.bind(at, error)) fail("bind");
  if (acceptor.listen(asio::socket_base::max_listen_connections, error)) fail("listen on");
  impl_->Accept();
  impl_->thread = std::thread([this] { impl_->context.run(); });
}

THttpServer::~THttpServer() {
  impl_->context.stop();
  impl_->thread.join();
}

int THttpServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

bool HostAdmitted(std::string_view host, const std::string& address, const std::vector<std::string>& names) {
  // Host is a name or address, and a port: "name:8574", "[::1]:8574", "::1" is none.
  std::string name;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
  } else {
    name = host.substr(0, host.find(':'));
  }
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!name.empty() && name.back() == '.') name.pop_back();  // "localhost." is localhost
  if (name.empty()) return false;
  if (name == "localhost") return true;
  for (std::string known : names) {
    for (char& c : known) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == known) return true;
  }
  beast::error_code error;
  const asio::ip::address ip = asio::ip::make_address(name, error);
  if (error) return false;
  // An address names no name that could have been rebound: its own, or any where the
  // server listens on every address.
  const asio::ip::address own = asio::ip::make_address(address, error);
  return !error && (own.is_unspecified() || own == ip);
}

std::string PercentDecoded(std::string_view text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string PercentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[u >> 4];
      encoded += kHex[u & 15];
    }
  }
  return encoded;
}

}  // namespace quorvel::http
