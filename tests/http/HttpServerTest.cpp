// The HTTP server as hostile and well-behaved clients meet it, over real connections.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "http/HttpServer.h"

namespace quorvel::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The handler for the servers in these tests. It compares the whole path, so /hello?x=1 is found
// only because the server cuts the query off first. The Content-Length check relies on the body
// being 6 bytes.
TResponse Answer(std::string_view path) {
  if (path == "/hello") return {200, "text/plain; charset=utf-8", "hello\n"};
  return {404, "text/plain; charset=utf-8", "not found\n"};
}

// A blocking client: the context is never run, as the calls are all synchronous. It is declared
// before the socket because the socket is built from it and must be destroyed first.
struct TClient {
  asio::io_context context;
  tcp::socket socket{context};
  explicit TClient(int port) { socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}); }
  void Send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes.data(), bytes.size())); }
  // Everything until the server closes the connection; "" when it sent nothing.
  std::string UntilClosed() {
    std::string all;
    boost::system::error_code error;
    // No completion condition is given, so the read goes on until it fails. End of file and a
    // reset both land in error, and the bytes that came before are kept.
    asio::read(socket, asio::dynamic_buffer(all), error);
    return all;
  }
};

// What the server answers the bytes with, until it closes the connection, or "timed
// out" when it does not close it within 5 s.
std::string Exchange(int port, std::string bytes) {
  // The read has no deadline of its own, so it runs on another thread and the wait is timed. The
  // lambda refers to this function's arguments, which must outlive it.
  auto answer = std::async(std::launch::async, [&] {
    TClient client(port);
    client.Send(bytes);
    return client.UntilClosed();
  });
  if (answer.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "the server kept the connection open";
    answer.wait();
  }
  return answer.get();
}

std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

TEST(HttpServer, answers_each_request_with_its_status_and_closes_what_it_refuses) {
  // Port 0 lets the system pick a free port. The requests to be refused carry no Connection:
  // close, so Exchange returning in time is itself the check that the server hangs up; the
  // answered ones ask for the close, or they would be kept open.
  THttpServer server("127.0.0.1", 0, Answer);
  // The header line is 8 + 9000 + 2 = 9010 bytes, over 8 KiB = 8192 by itself.
  const std::string longHeader = "X-Long: " + std::string(9000, 'a') + "\r\n";
  const struct {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"a path it knows", "GET /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
      {"the query is no part of the path", "GET /hello?x=1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"one it does not", "GET /nothing HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"POST", "POST /hello HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405 Method Not Allowed"},
      {"DELETE", "DELETE /hello HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"headers over 8 KiB", "GET /hello HTTP/1.1\r\nHost: localhost\r\n" + longHeader + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a GET with a body", "GET /hello HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 413 Payload Too Large"},
      {"a chunked GET", "GET /hello HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"no HTTP at all", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a target that is no path", "GET http://elsewhere/hello HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusLine(Exchange(server.Port(), c.request)), c.status) << c.what;
}

// A page on another site that rebinds its name to this address names its own site in
// Host: only the names the server is reached by are answered.
TEST(HttpServer, answers_only_the_names_it_is_reached_by) {
  const struct {
    const char* address;
    std::vector<std::string> names;
    const char* host;  // nullptr: no Host header
    const char* status;
  } cases[] = {
      {"127.0.0.1", {}, "127.0.0.1", "HTTP/1.1 200 OK"},
      {"127.0.0.1", {}, "127.0.0.1:8574", "HTTP/1.1 200 OK"},
      {"127.0.0.1", {}, "localhost:8574", "HTTP/1.1 200 OK"},
      {"127.0.0.1", {}, "LocalHost.", "HTTP/1.1 200 OK"},
      {"127.0.0.1", {}, "attacker.example:8574", "HTTP/1.1 421 Misdirected Request"},
      {"127.0.0.1", {}, "127.0.0.1.attacker.example", "HTTP/1.1 421 Misdirected Request"},
      {"127.0.0.1", {}, "10.0.0.5", "HTTP/1.1 421 Misdirected Request"},
      {"127.0.0.1", {}, "", "HTTP/1.1 421 Misdirected Request"},
      {"127.0.0.1", {}, "[::1", "HTTP/1.1 421 Misdirected Request"},
      {"127.0.0.1", {}, nullptr, "HTTP/1.1 400 Bad Request"},
      {"127.0.0.1", {"cameras.plant.example"}, "Cameras.Plant.Example:8574", "HTTP/1.1 200 OK"},
      {"127.0.0.1", {"cameras.plant.example"}, "other.plant.example", "HTTP/1.1 421 Misdirected Request"},
      {"0.0.0.0", {}, "192.168.1.20:8574", "HTTP/1.1 200 OK"},
      {"0.0.0.0", {}, "cameras.example", "HTTP/1.1 421 Misdirected Request"},
  };
  for (const auto& c : cases) {
    THttpServer server(c.address, 0, Answer, TLimits{.names = c.names});
    const std::string host = c.host ? std::string("Host: ") + c.host + "\r\n" : "";
    const std::string answer =
        Exchange(server.Port(), "GET /hello HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(StatusLine(answer), c.status) << c.address << " " << (c.host ? c.host : "(no Host)");
    if (std::string_view(c.status).ends_with("421 Misdirected Request")) {
      EXPECT_EQ(answer.find("hello"), std::string::npos) << "nothing of the page";
    }
  }
}

TEST(HttpServer, says_what_the_page_may_load_and_head_sends_no_body) {
  THttpServer server("127.0.0.1", 0, Answer);
  const std::string get = Exchange(server.Port(), "GET /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_NE(get.find("\r\nContent-Security-Policy: default-src 'none'; script-src 'self';"), std::string::npos) << get;
  EXPECT_NE(get.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_EQ(get.find("Access-Control-"), std::string::npos) << "no other origin may read it";
  // The body follows the blank line at once and nothing comes after it, so chunk sizes around it
  // would fail here.
  EXPECT_TRUE(get.ends_with("\r\n\r\nhello\n")) << get;

  const std::string head = Exchange(server.Port(), "HEAD /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  // 6 is the length of "hello\n": HEAD announces the body GET would send, then ends at the blank
  // line.
  EXPECT_NE(head.find("\r\nContent-Length: 6\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

  const std::string refused = Exchange(server.Port(), "PUT /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_NE(refused.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos) << refused;
}

TEST(HttpServer, keeps_a_connection_for_the_next_request) {
  THttpServer server("127.0.0.1", 0, Answer);
  // Both requests go out in one write, so the server must keep the bytes of the second while it
  // answers the first. Only the second asks to close, which lets the client's read end.
  const std::string both = Exchange(server.Port(),
                                    "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                    "GET /nothing HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusLine(both), "HTTP/1.1 200 OK");
  EXPECT_NE(both.find("HTTP/1.1 404 Not Found"), std::string::npos) << both;
}

TEST(HttpServer, drops_clients_that_are_idle_or_too_slow) {
  THttpServer server("127.0.0.1", 0, Answer, {.requestSeconds = 0.5});
  EXPECT_EQ(Exchange(server.Port(), ""), "") << "an idle connection is closed";
  EXPECT_EQ(Exchange(server.Port(), "GET /hello HTTP/1.1\r\n"), "") << "half a request is not waited for";

  // One byte every 100 ms: its request would take 3 s, the server waits 0.5 s for it.
  auto slow = std::async(std::launch::async, [&] {
    TClient client(server.Port());
    boost::system::error_code error;
    for (const char c : std::string("GET /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")) {
      // Each gap of 100 ms is shorter than the limit of 0.5 s, so a limit that started anew with
      // each byte would let this client through. A write can still succeed just after the server
      // has closed, so the loop sends on until one fails.
      asio::write(client.socket, asio::buffer(&c, 1), error);
      if (error) return std::string("dropped");
      std::this_thread::sleep_for(100ms);
    }
    return client.UntilClosed();
  });
  // If this fails and the test returns, the future's destructor still waits for the thread; slow
  // is declared after server, so the server outlives it.
  ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(slow.get().find("200 OK"), std::string::npos) << "the slow client got its page";
}

TEST(HttpServer, a_crowd_of_idle_connections_does_not_keep_a_client_out) {
  // The 30 s limit is longer than the 5 s Exchange waits, so idle clients timing out cannot be
  // what makes room among the 16 places.
  THttpServer server("127.0.0.1", 0, Answer, {.connections = 16, .requestSeconds = 30});
  // TClient cannot be moved, as its io_context cannot, so the vector holds pointers. They keep the
  // sockets open until the test ends.
  std::vector<std::unique_ptr<TClient>> crowd;
  for (int i = 0; i < 200; ++i) crowd.push_back(std::make_unique<TClient>(server.Port()));
  // A connect can return before the server has accepted it, so this gives the server time to meet
  // the crowd first.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(StatusLine(Exchange(server.Port(), "GET /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")),
            "HTTP/1.1 200 OK");
}

TEST(HttpServer, a_port_that_is_taken_or_an_address_that_is_none_is_said) {
  THttpServer first("127.0.0.1", 0, Answer);
  EXPECT_THROW(THttpServer("127.0.0.1", first.Port(), Answer), EHttpError);
  EXPECT_THROW(THttpServer("localhost:80", 0, Answer), EHttpError);
}

TEST(HttpServer, decodes_percent_escapes_and_keeps_what_is_none_and_encodes_a_segment) {
  // An escape needs two hex digits, of either case; anything less stays as written. Decoding
  // leaves dot segments alone: %2e%2E%2f comes out as ../.
  const struct {
    const char* text;
    const char* decoded;
  } cases[] = {{"/sdp/cam%201.sdp", "/sdp/cam 1.sdp"}, {"%2e%2E%2f", "../"}, {"100%", "100%"},
               {"%4", "%4"},                       {"%zz", "%zz"},          {"%C3%A9", "\xC3\xA9"}};
  for (const auto& c : cases) EXPECT_EQ(PercentDecoded(c.text), c.decoded) << c.text;
  // A name as one path segment, and back: nothing of it can leave the segment.
  EXPECT_EQ(PercentEncoded("cam 1/../\xC3\xA9?#%-_.~"), "cam%201%2F..%2F%C3%A9%3F%23%25-_.~");
  // The percent sign itself becomes %25, so decoding cannot take a literal one for the start of an
  // escape.
  EXPECT_EQ(PercentDecoded(PercentEncoded("cam 1/../\xC3\xA9?#%")), "cam 1/../\xC3\xA9?#%");
}

}  // namespace
}  // namespace quorvel::http
