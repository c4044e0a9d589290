// quorvel-sdp watch against real senders: each file byte-exact to write's, a sender
// restarted with another payload type changes its file within seconds and leaves the
// other files alone, a sender that stops stalls and comes back, and SIGTERM ends it
// cleanly; its figures over HTTP as JSON and metrics, and the files behind its links;
// and its HTTP port under attack while packets arrive.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include <cstdlib>

#include "interop/Interop.h"
#include "stream/SessionDescription.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::Companion;
using test::Gstreamer;
using test::Have;
using test::HttpBody;
using test::HttpGet;
using test::TProcess;

std::vector<std::string> Ffmpeg(const std::string& encoder, const std::string& payloadType, int port, int seconds) {
  std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                "-i", "testsrc=size=320x240:rate=25", "-t", std::to_string(seconds)};
  if (encoder == "h264") args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"});
  else args.insert(args.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=25:repeat-headers=1:log-level=error"});
  args.insert(args.end(), {"-payload_type", payloadType, "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)});
  return args;
}

// Gets the expected bytes from the same CreateSdpFileIn the other interop tests use, so the
// comparison is with that function's output and not with a copy of the format kept here. The
// separate directory keeps the expected file from overwriting the one watch maintains under the
// same name.
std::string WriteFile(const std::string& name, int port, const char* payloadType, TCodec codec) {
  test::TTempDir elsewhere;
  // The file is read while elsewhere still exists: the return value is complete before the local
  // directory object is destroyed.
  return test::ReadBytes(test::ToPath(CreateSdpFileIn(
      test::ToText(elsewhere.Path()), {u"127.0.0.1", test::ToText(name), test::ToText(std::to_string(port)),
                                       test::ToText(payloadType), codec})));
}

// Returns the full timespec because whole seconds would hide a rewrite that falls within the same
// second as the write before it.
struct timespec ModificationTime(const test::fs::path& file) {
  struct stat st {};
  stat(file.c_str(), &st);
  return st.st_mtim;
}

TEST(WatchInterop, keeps_each_file_current_and_says_what_happens) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TTempDir dir;
  const int base = test::FreeRtpPort();
  ASSERT_NE(base, 0);
  // All offsets are even, so each stream has the odd port above it free for its RTCP, and all stay
  // within the twenty ports watched, base to base + 19.
  const int first = base, second = base + 4, third = base + 10;
  const std::string out = (dir / "events.txt").string();
  // exec: the signal reaches watch itself, not a shell.
  TProcess watch({"sh", "-c",
                  std::string("exec '") + Companion() + "' watch --bind 127.0.0.1 --port " + std::to_string(base) + "-" +
                      std::to_string(base + 19) + " --name cam --stall 1 --http 127.0.0.1:0 --directory '" + dir.Path().string() + "' >'" +
                      out + "' 2>&1"});
  // Packets sent before a port is bound are lost, so no sender starts until the last port of the
  // range is taken.
  for (auto end = std::chrono::steady_clock::now() + 10s; !test::IsUdpPortBound(base + 19);) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "watch never bound its ports";
    std::this_thread::sleep_for(20ms);
  }
  // Reads the whole log anew on each call, so waitFor also finds what was printed before it was
  // called. It therefore proves that a text appeared, not when or in which order: a wait is only
  // meaningful for a text that has not occurred earlier in the run.
  const auto events = [&] { return test::ReadBytes(out); };
  const auto waitFor = [&](const std::string& text, std::chrono::seconds within) {
    // The log is searched before the clock is looked at, so a text that arrives during the last
    // sleep still counts even if the deadline has passed by then.
    for (auto end = std::chrono::steady_clock::now() + within; events().find(text) == std::string::npos;) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  };
  // With a range of ports the file name is --name plus the port, so base 5004 would give
  // cam-5004.sdp, cam-5008.sdp and cam-5014.sdp.
  const test::fs::path firstFile = dir / ("cam-" + std::to_string(first) + ".sdp");
  const test::fs::path secondFile = dir / ("cam-" + std::to_string(second) + ".sdp");
  const test::fs::path thirdFile = dir / ("cam-" + std::to_string(third) + ".sdp");
  {
    // Each sends until it is stopped: a loaded machine may take long to get to each look.
    TProcess a(Ffmpeg("h264", "96", first, 60)), b(Ffmpeg("h265", "97", second, 60)), c(Gstreamer("H264", "97", third, 1500));
    EXPECT_TRUE(waitFor("port " + std::to_string(first) + " described: sender 127.0.0.1, payload type 96, H.264, 320x240", 10s))
        << events();
    EXPECT_TRUE(waitFor("port " + std::to_string(second) + " described: sender 127.0.0.1, payload type 97, H.265", 10s))
        << events();
    // Read straight after the event, with no wait of its own: the complete file has to be in place
    // by the time watch says "described".
    EXPECT_EQ(test::ReadBytes(firstFile), WriteFile("cam-" + std::to_string(first), first, "96", TCodec::H264));
    EXPECT_EQ(test::ReadBytes(secondFile), WriteFile("cam-" + std::to_string(second), second, "97", TCodec::H265));
    // The second and third streams share payload type 97 but carry H.265 and H.264. Numbers from
    // 96 up are dynamic and say nothing of the codec, so watch has to tell it from the packets.
    EXPECT_TRUE(waitFor("port " + std::to_string(third) + " described: sender 127.0.0.1, payload type 97, H.264", 10s))
        << events();
    EXPECT_EQ(test::ReadBytes(thirdFile), WriteFile("cam-" + std::to_string(third), third, "97", TCodec::H264));

    // The same streams over HTTP: JSON with check's names, metrics that promtool
    // accepts, and each row's file as its link serves it.
    const int http = test::WatchHttpPort(events());
    ASSERT_NE(http, 0) << events();
    // Judged within a second or two of being described.
    EXPECT_EQ(std::system(("python3 -c 'import json, sys, time, urllib.request\n"
                           "for attempt in range(50):\n"
                           "    board = json.load(urllib.request.urlopen(\"http://127.0.0.1:" + std::to_string(http) +
                           "/api/streams\"))\n"
                           "    ports = {p[\"port\"]: p for p in board[\"ports\"]}\n"
                           "    if all(p[\"verdict\"] for p in ports.values()): break\n"
                           "    time.sleep(0.1)\n"
                           "for port, codec in ((" + std::to_string(first) + ", \"H.264\"), (" + std::to_string(second) +
                           ", \"H.265\"), (" + std::to_string(third) + ", \"H.264\")):\n"
                           "    p = ports[port]\n"
                           "    assert p[\"payload\"][\"codec\"] == codec and p[\"payload\"][\"width\"] == 320, p\n"
                           "    assert p[\"stream\"][\"packets\"] > 0 and p[\"state\"] == \"ok\", p\n"
                           "    assert p[\"recent\"][\"frame_rate\"] > 10 and p[\"totals\"][\"packets\"] > 0, p\n"
                           "    assert p[\"name\"] == \"cam-%d\" % port, p\n"
                           "assert board[\"rtcp_ports\"] == 2, board\n"
                           "'").c_str()),
              0);
    EXPECT_EQ(HttpBody(HttpGet(http, "/sdp/cam-" + std::to_string(second) + ".sdp")), test::ReadBytes(secondFile));
    if (Have("promtool")) {
      test::WriteBytes(dir / "metrics.txt", HttpBody(HttpGet(http, "/metrics")));
      EXPECT_EQ(std::system(("promtool check metrics <'" + (dir / "metrics.txt").string() + "' >'" +
                             (dir / "promtool.txt").string() + "' 2>&1").c_str()),
                0)
          << test::ReadBytes(dir / "promtool.txt") << test::ReadBytes(dir / "metrics.txt");
      // promtool can print remarks on metrics it accepts, so besides the exit status its output,
      // stdout and stderr together, has to be empty.
      EXPECT_EQ(test::ReadBytes(dir / "promtool.txt"), "") << "promtool finds nothing to say";
      EXPECT_NE(test::ReadBytes(dir / "metrics.txt").find("quorvel_watch_packets_total{port=\"" + std::to_string(third) + "\"}"),
                std::string::npos);
    }
    // Only the first sender is stopped. The other two keep running, so that what happens on the
    // first port can be shown to leave the second file alone.
    a.Signal(SIGTERM);
    a.Wait(10s);
    // The sender stopped: stalled after a second without a packet.
    EXPECT_TRUE(waitFor("port " + std::to_string(first) + " stalled: no packet for 1", 5s)) << events();
    // Taken before the restart and compared after the first file's rewrite. Equal bytes would not
    // be enough, since rewriting the same content leaves the bytes alike but moves the time.
    const auto unchanged = ModificationTime(secondFile);
    // Restarted with another payload type: back, and its file rewritten within seconds.
    TProcess again(Ffmpeg("h265", "98", first, 3));
    EXPECT_TRUE(waitFor("port " + std::to_string(first) + " back", 5s)) << events();
    // The new sender runs for 3 s, 75 frames with a key frame at least every 25, so the change has
    // to be recognised from that short stream; the 20 s only allow for a slow machine.
    EXPECT_TRUE(waitFor("port " + std::to_string(first) + " changed: payload type 96 to 98, codec H.264 to H.265; file "
                                                          "rewritten",
                        20s))
        << events();
    // Payload type and codec have changed, but the name stays that of the port, so the same path
    // now has to hold what a fresh write for H.265 and type 98 gives.
    EXPECT_EQ(test::ReadBytes(firstFile), WriteFile("cam-" + std::to_string(first), first, "98", TCodec::H265));
    const auto now = ModificationTime(secondFile);
    EXPECT_TRUE(now.tv_sec == unchanged.tv_sec && now.tv_nsec == unchanged.tv_nsec)
        << "a file whose content would not change is never rewritten";
    again.Wait(10s);
  }
  // The senders went out of scope with the block above, so watch is asked to end after them.
  // SIGTERM would kill a process that does not handle it; the zero status asks for an orderly
  // exit.
  watch.Signal(SIGTERM);
  const auto status = watch.Wait(10s);
  std::cout << events();
  EXPECT_EQ(status, 0);
  for (const auto& entry : test::fs::directory_iterator(dir.Path()))
    EXPECT_TRUE(entry.path().extension() == ".sdp" || entry.path().extension() == ".txt" ||
                entry.path().extension() == ".json")
        << entry.path() << ": no temporary file is left";
  // base + 1 is the RTCP port of the sender that was stopped. Had watch taken its reports for a
  // stream, that port would have stalled as base did.
  EXPECT_EQ(events().find("port " + std::to_string(base + 1) + " stalled"), std::string::npos) << "RTCP is no stream";
}

// Whoever reaches the HTTP port is untrusted: while a known number of packets arrives,
// requests over the limits, paths that try to leave the table, 200 idle connections
// and a client that sends a byte a second each get their status or a closed
// connection; every datagram is still counted, and a well-behaved client still gets
// the page.
// The formats other than H.264's and H.265's RTP, as ffmpeg sends them (Motion JPEG, VP8,
// VP9, MPEG-2 TS):
// described as ffmpeg describes them, judged, and their pictures on the page.
TEST(WatchInterop, keeps_a_frame_format_cameras_file_and_shows_its_picture) {
  if (!Companion() || !Have("ffmpeg") || !Have("python3")) GTEST_SKIP() << "needs the companion, ffmpeg and python3";
  // Types 26 and 33 are static in RFC 3551, so those files need no rtpmap line and section is
  // empty; VP8 and VP9 use the dynamic type 96 and need one. RTP's JPEG format does not carry
  // Huffman tables, which is why the encoder is held to the default ones. Only the transport
  // stream replaces the default muxer.
  const struct {
    const char* codec;
    int payloadType;
    std::vector<std::string> encoder;
    std::string section;  // the file's end, after the m= line
    std::string muxer = "rtp";
  } formats[] = {
      {"Motion JPEG", 26, {"-c:v", "mjpeg", "-huffman", "default", "-pix_fmt", "yuvj420p"}, ""},
      {"VP8", 96, {"-c:v", "libvpx", "-deadline", "realtime", "-g", "25", "-payload_type", "96"}, "a=rtpmap:96 VP8/90000\r\n"},
      {"VP9", 96, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-g", "25", "-strict", "experimental", "-payload_type", "96"},
       "a=rtpmap:96 VP9/90000\r\n"},
      {"MPEG-2 TS", 33, {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}, "", "rtp_mpegts"},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.codec);
    test::TTempDir dir;
    const int port = test::FreeRtpPort();
    ASSERT_NE(port, 0);
    const std::string out = (dir / "events.txt").string();
    // With a single port, --name is the whole stem: the file is cam.sdp, without the port suffix
    // that a range adds.
    TProcess watch({"sh", "-c",
                    std::string("exec '") + Companion() + "' watch --bind 127.0.0.1 --port " + std::to_string(port) +
                        " --name cam --http 127.0.0.1:0 --directory '" + dir.Path().string() + "' >'" + out + "' 2>&1"});
    for (auto end = std::chrono::steady_clock::now() + 10s; !test::IsUdpPortBound(port);) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "watch never bound its port";
      std::this_thread::sleep_for(20ms);
    }
    std::vector<std::string> sender{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                    "testsrc=size=320x240:rate=25", "-t", "60"};
    sender.insert(sender.end(), format.encoder.begin(), format.encoder.end());
    sender.insert(sender.end(), {"-f", format.muxer, "rtp://127.0.0.1:" + std::to_string(port)});
    TProcess send(sender);
    const std::string described = "port " + std::to_string(port) + " described: sender 127.0.0.1, payload type " +
                                  std::to_string(format.payloadType) + ", " + format.codec + ", 320x240";
    for (auto end = std::chrono::steady_clock::now() + 20s; test::ReadBytes(out).find(described) == std::string::npos;) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << test::ReadBytes(out);
      std::this_thread::sleep_for(50ms);
    }
    // Comparing the end also proves that nothing follows. On port 5004, VP8 has to end in "m=video
    // 5004 RTP/AVP 96" and its rtpmap line, while MPEG-2 TS has to end right after "m=video 5004
    // RTP/AVP 33".
    EXPECT_TRUE(test::ReadBytes(dir / "cam.sdp").ends_with("m=video " + std::to_string(port) + " RTP/AVP " +
                                                           std::to_string(format.payloadType) + "\r\n" + format.section));
    const int http = test::WatchHttpPort(test::ReadBytes(out));
    // The script below polls up to 300 times with 0.1 s between, so for at least 30 s, and loads
    // the page each time to keep asking for a picture. If the loop runs out, its asserts fail and
    // print the last state. A JPEG starts with the bytes FF D8. Type 33 adds checks of the
    // transport stream inside the RTP.
    ASSERT_NE(http, 0) << test::ReadBytes(out);
    // The page asks for pictures; the stream is judged and its picture made within seconds.
    EXPECT_EQ(std::system(("python3 -c 'import json, time, urllib.request\n"
                           "base = \"http://127.0.0.1:" + std::to_string(http) + "\"\n"
                           "for attempt in range(300):\n"
                           "    urllib.request.urlopen(base + \"/\").read()\n"
                           "    p = json.load(urllib.request.urlopen(base + \"/api/streams\"))[\"ports\"][0]\n"
                           "    if p[\"state\"] == \"ok\" and p.get(\"picture\"): break\n"
                           "    time.sleep(0.1)\n"
                           "assert p[\"state\"] == \"ok\" and p[\"payload\"][\"codec\"] == \"" + format.codec + "\", p\n"
                           "assert p[\"picture\"][\"width\"] == 320, p\n"
                           "jpeg = urllib.request.urlopen(base + p[\"picture\"][\"url\"]).read()\n"
                           "assert jpeg[:2] == b\"\\xff\\xd8\", jpeg[:4]\n" +
                           (format.payloadType == 33
                                ? "t = p[\"payload\"][\"transport\"]\n"
                                  "assert t[\"video\"][\"codec\"] == \"H.264\" and t[\"programs\"] == 1, t\n"
                                  "assert p[\"totals\"][\"transport\"][\"continuity_errors\"] == 0, p\n"
                                  "m = urllib.request.urlopen(base + \"/metrics\").read().decode()\n"
                                  "assert \"quorvel_watch_transport_continuity_errors_total{\" in m, m\n"
                                : "") +
                           "'").c_str()),
              0)
        << test::ReadBytes(out);
  }
}

// Runs the load and the hostile clients side by side: one thread sends packets, one trickles a
// request, and the main thread holds idle connections while it works through the table. Only when
// both threads are done is watch's datagram count compared with the sender's own.
TEST(WatchInterop, http_under_attack_costs_no_datagram_and_keeps_serving_the_page) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("python3")) GTEST_SKIP() << "needs python3";
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  ASSERT_NE(port, 0);
  const std::string out = (dir / "watch.txt").string();
  TProcess watch({"sh", "-c", std::string("exec '") + Companion() + "' watch --bind 127.0.0.1 --port " +
                                  std::to_string(port) + " --http 127.0.0.1:0 --directory '" + dir.Path().string() +
                                  "' >'" + out + "' 2>&1"});
  int http = 0;
  // The condition also assigns: http stays 0, and the loop goes on, until the output names the
  // port.
  for (auto end = std::chrono::steady_clock::now() + 10s; !(http = test::WatchHttpPort(test::ReadBytes(out)));) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "watch never said where it serves";
    std::this_thread::sleep_for(20ms);
  }
  // The sender: 2,000 packets a second for 6 s, counted.
  const std::string sent = (dir / "sent.txt").string();
  // std::system blocks until the sender exits, hence the thread. The count in the sent file is
  // complete only after the join.
  std::thread sender([&] {
    std::system(("'" + std::string(QUORVEL_RTP_SENDER) + "' " + std::to_string(port) + " 2000 6 >'" + sent + "'").c_str());
  });

  // 200 connections that never send a byte.
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(test::ConnectTcp(http));
  // One byte a second: dropped long before its request is whole.
  std::string slowAnswer = "not dropped";
  std::thread slow([&] {
    // The server's close shows as a read of nothing (or a reset) within the second.
    const int s = test::ConnectTcp(http, 1);
    // The request is 35 bytes, so at one a second it would take about 35 s to complete; the server
    // has to give up before that. The receive timeout sets the pace: a recv that times out returns
    // -1 with another errno, and the next byte follows.
    for (const char c : std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // would end the whole test process.
      if (send(s, &c, 1, MSG_NOSIGNAL) != 1) break;
      char byte;
      if (recv(s, &byte, 1, 0) >= 0 || errno == ECONNRESET) {
        slowAnswer = "dropped";
        break;
      }
    }
    close(s);
  });

  // One header line of 9,010 bytes: 8 for the name, 9,000 for the value, 2 for the line end.
  const std::string longHeader = "X-Long: " + std::string(9000, 'a') + "\r\n";
  // The climb out of /sdp/ comes in four spellings: plain, with encoded dots, with encoded
  // slashes, and with both plus the .sdp ending a real file has. Each has to be 404. The last row
  // is an ordinary request, so each round also shows that the refusals before it did no lasting
  // harm.
  const struct {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + longHeader + "\r\n", "HTTP/1.1 431 "},
      {"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 "},
      {"POST /api/streams HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 405 "},
      {"GET /sdp/../../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 "},
      {"GET /sdp/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 "},
      {"GET /sdp/..%2f..%2fetc%2fpasswd HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 "},
      {"GET /sdp/%2e%2e%2f%2e%2e%2fetc%2fpasswd.sdp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 "},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 "},
  };
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) {
      const std::string answer = test::HttpExchange(http, c.request);
      // Only the first 60 characters of the request are printed, which keeps the long header out
      // of a failure message.
      EXPECT_TRUE(answer.starts_with(c.status)) << c.request.substr(0, 60) << " gave " << answer.substr(0, 200);
    }
  EXPECT_NE(HttpBody(HttpGet(http, "/")).find("<title>quorvel-sdp watch</title>"), std::string::npos)
      << "the page, with 200 idle connections held";

  // Both joins come before slowAnswer and the sent file are read; the threads write them without a
  // lock.
  sender.join();
  slow.join();
  EXPECT_EQ(slowAnswer, "dropped");
  for (const int s : idle)
    if (s >= 0) close(s);
  // Every datagram sent is counted, and the system says it dropped none.
  const std::string count = test::ReadBytes(sent);
  std::this_thread::sleep_for(1500ms);
  test::WriteBytes(dir / "streams.json", HttpBody(HttpGet(http, "/api/streams")));
  // Two separate checks: the drops watch reports have to be 0, and its total has to equal what the
  // sender counted, near 2000 × 6 = 12,000. Comparing with the sender's count rather than 12,000
  // keeps the test valid on a machine too slow to send them all.
  EXPECT_EQ(std::system(("python3 -c 'import json, sys\n"
                         "p = json.load(open(sys.argv[1]))[\"ports\"][0]\n"
                         "dropped = p[\"stream\"][\"dropped_here\"]\n"
                         "assert dropped == 0, dropped\n"
                         "assert p[\"totals\"][\"datagrams\"] == int(sys.argv[2]), p[\"totals\"]\n"
                         "' '" + (dir / "streams.json").string() + "' " + count).c_str()),
            0)
      << test::ReadBytes(dir / "streams.json") << " of " << count;
  watch.Signal(SIGTERM);
  EXPECT_EQ(watch.Wait(10s), 0);
}

}  // namespace
}  // namespace quorvel
