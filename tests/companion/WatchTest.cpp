// quorvel-sdp watch as its users run it, natively and under Wine: a few ports with
// senders on the host, its metrics fetched while it runs, ended by --seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "companion/HostSenders.h"
#include "decode/Decoder.h"
#include "http/HttpServer.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class CompanionWatchSenders : public test::THostSenders {};

TEST_F(CompanionWatchSenders, serves_metrics_of_the_streams_and_ends_after_its_seconds) {
  // Host commands take no double quotes: the host's Python from files. A free HTTP port,
  // and four free UDP ports in a row below the ephemeral ones (which the senders' own
  // sockets take), found as they are, not guessed: other tests run beside this one.
  test::WriteBytes(dir / "port.py",
                   "import random, socket\ns = socket.socket()\ns.bind(('127.0.0.1', 0))\nprint(s.getsockname()[1])\n"
                   "def free(port):\n"
                   "    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:\n"
                   "        try:\n"
                   "            u.bind(('127.0.0.1', port))\n"
                   "            return True\n"
                   "        except OSError:\n"
                   "            return False\n"
                   "for attempt in range(1000):\n"
                   "    base = random.randrange(30000, 32000, 4)\n"
                   "    if all(free(base + k) for k in range(4)):\n"
                   "        open('udp.port', 'w').write(str(base))\n"
                   "        break\n");
  ASSERT_EQ(test::RunHost("cd '" + host + "' && ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "
                          "testsrc=size=160x120:rate=25 -t 12 -c:v libx264 -preset ultrafast -g 25 -f h264 clip.h264 && "
                          "python3 port.py >http.port"),
            0);
  const int base = std::stoi(test::ReadBytes(dir / "udp.port"));
  const std::string http = test::ReadBytes(dir / "http.port").substr(0, 5);
  const int httpPort = std::stoi(http);
  std::string senders;
  for (int k = 0; k < 2; ++k)
    senders += "'" QUORVEL_SOURCE_DIR "/tests/interop/send-annexb' '" + host + "/clip.h264' h264 " +
               std::to_string(base + 2 * k) + " " + std::to_string(96 + k) + " 25 & ";
  // On the host in the background, each bounded: the metrics fetched once both ports
  // have packets, into a file.
  test::WriteBytes(dir / "fetch.py", "import time, urllib.request\n"
                                     "for attempt in range(150):\n"
                                     "    try:\n"
                                     "        text = urllib.request.urlopen('http://127.0.0.1:" +
                                         std::to_string(httpPort) +
                                         "/metrics', timeout=2).read().decode()\n"
                                         "        if text.count('quorvel_watch_width_pixels{') == 2 and "
                                         "'_decodable{port=\"" + std::to_string(base) + "\"} 0' not in text and "
                                         "'_decodable{port=\"" + std::to_string(base + 2) + "\"} 0' not in text:\n"
                                         "            open('metrics.txt', 'w').write(text)\n"
                                         "            break\n"
                                         "    except OSError:\n"
                                         "        pass\n"
                                         "    time.sleep(0.1)\n");
  const std::string fetch = "python3 fetch.py";
  // The senders start once watch holds the first port: the sender sends its sets once,
  // and a watch a loaded machine starts late must not miss them.
  // Read from the kernel's table, so that nothing here takes the port from watch.
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", base);
  test::WriteBytes(dir / "bound.py", std::string("import time\n"
                                                 "for attempt in range(600):\n"
                                                 "    if any(line.split()[1].endswith('") +
                                         wanted +
                                         "') for line in open('/proc/net/udp').readlines()[1:]):\n"
                                         "        break\n"
                                         "    time.sleep(0.05)\n");
  ASSERT_EQ(test::RunHost("cd '" + host + "' && (python3 bound.py; " + senders + fetch + "; wait) >/dev/null 2>&1 &"), 0);
  const test::TRun run = test::RunProgram(
      companion, {"watch", "--port", std::to_string(base) + "-" + std::to_string(base + 3), "--bind", "127.0.0.1",
                  "--http", "127.0.0.1:" + std::to_string(httpPort), "--parameter-sets", "--seconds", "9"});
  test::RunHost("pkill -f '" + host + "/clip[.]h264'");
  std::cout << run.out << run.err;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("port " + std::to_string(base) + " described: sender 127.0.0.1, payload type 96, H.264, 160x120"),
            std::string::npos)
      << run.out;
  const std::string metrics = fs::exists(dir / "metrics.txt") ? test::ReadBytes(dir / "metrics.txt") : "";
  for (const int port : {base, base + 2}) {
    const std::string label = "{port=\"" + std::to_string(port) + "\"} ";
    EXPECT_NE(metrics.find("quorvel_watch_up" + label + "1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("quorvel_watch_width_pixels" + label + "160\n"), std::string::npos) << metrics;
  }
  EXPECT_NE(metrics.find("# TYPE quorvel_watch_packets_total counter\n"), std::string::npos) << metrics;
  // A build without a decoder (Windows) says once that pictures are not judged, and
  // shows them as unknown: no metric, never 0.
  const bool judged = decode::HaveDecoder();
  EXPECT_EQ(run.err.find("frozen and black pictures are not judged") == std::string::npos, judged) << run.err;
  if (!judged) {
    EXPECT_EQ(metrics.find("quorvel_watch_picture_frozen{"), std::string::npos) << metrics;
  }
  // Nothing left behind but the files.
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(CompanionWatch, an_http_address_or_a_directory_it_can_never_use_is_a_usage_error) {
  const char* companion = std::getenv("QUORVEL_SDP");
  if (!companion) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  test::TTempDir dir;
  test::TCurrentDirectory cd(dir.Path());
  const http::THttpServer holder("127.0.0.1", 0, [](std::string_view) { return http::TResponse{}; });
  const std::string taken = "127.0.0.1:" + std::to_string(holder.Port());
  const struct {
    std::vector<std::string> http;
    const char* said;
  } cases[] = {
      {{"--http", taken}, "choose another with --http ADDR:PORT, or serve nothing with --no-http"},
      {{"--http", "999.1.1.1:8574"}, "ADDR:PORT, such as 127.0.0.1:8574 or [::1]:8574"},
      {{"--http", "127.0.0.1"}, "ADDR:PORT"},
      {{"--http", taken, "--no-http"}, "excludes"},
      {{"--no-http", "--directory", "missing"}, "missing does not exist: make it, or name another with --directory"},
      {{"--no-http", "--directory", "file.txt"}, "file.txt is no directory: name one with --directory"},
  };
  test::WriteBytes(dir / "file.txt", "not a directory");
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"watch", "--port", "5004", "--bind", "127.0.0.1", "--seconds", "1"};
    arguments.insert(arguments.end(), c.http.begin(), c.http.end());
    const test::TRun run = test::RunProgram(companion, arguments);
    EXPECT_EQ(run.exitCode, 2) << c.http[1] << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace quorvel
