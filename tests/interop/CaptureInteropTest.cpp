// Captures made by the capture tools users have (tcpdump, dumpcap) of real senders:
// learn and check read them as they read the live stream; a live capture takes no
// packet from the player that holds the port; a capture replayed plays again; and the
// frames a 1,500-byte MTU fragments on a VLAN are put back together.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>

#include "interop/Interop.h"
#include "stream/SessionDescription.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::Companion;
using test::Have;
using test::TProcess;

std::string Shell(const std::string& command, int* status = nullptr) {
  const test::TTempDir out;
  const int code = std::system((command + " >'" + (out / "out").string() + "' 2>&1").c_str());
  if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return test::ReadBytes(out / "out");
}

std::string Q() { return std::string("'") + Companion() + "'"; }

std::vector<std::string> Ffmpeg(const std::string& codec, const std::string& payloadType, const std::string& to,
                                int size = 1200) {
  const std::vector<std::string> encoder =
      codec == "H264" ? std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}
                      : std::vector<std::string>{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                                 "keyint=25:repeat-headers=1:log-level=error"};
  std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                "-i", "testsrc=size=320x240:rate=25", "-t", "3"};
  args.insert(args.end(), encoder.begin(), encoder.end());
  args.insert(args.end(), {"-payload_type", payloadType, "-f", "rtp", "rtp://" + to + "?pkt_size=" + std::to_string(size)});
  return args;
}

// The packets a capture file holds so far: pcap's records, or pcapng's packet blocks.
std::int64_t CapturedPackets(const test::fs::path& file) {
  const std::string bytes = test::ReadBytes(file);
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  std::int64_t packets = 0;
  if (bytes.size() >= 24 && u32(0) != 0x0A0D0D0A) {
    for (std::size_t at = 24; at + 16 <= bytes.size(); at += 16 + u32(at + 8)) ++packets;
    return packets;
  }
  for (std::size_t at = 0; at + 12 <= bytes.size() && u32(at + 4) >= 12; at += u32(at + 4))
    packets += u32(at) == 6 || u32(at) == 3;  // enhanced and simple packet blocks
  return packets;
}

// A capture tool writing to the file until it is signalled, started once it has made it:
// by then its filter is in place.
std::unique_ptr<TProcess> StartCapture(const std::string& command, const test::fs::path& file) {
  auto capture = std::make_unique<TProcess>(std::vector<std::string>{"sh", "-c", "exec " + command + " 2>/dev/null"});
  for (auto end = std::chrono::steady_clock::now() + 30s; !test::fs::exists(file);) {
    if (std::chrono::steady_clock::now() > end) return nullptr;
    std::this_thread::sleep_for(20ms);
  }
  return capture;
}

// Stops the capture once it holds the packets it must (at most 30 s later): a loaded
// machine may be slow to write the last of them.
void Stop(TProcess& capture, const test::fs::path& file, std::int64_t packets) {
  for (const auto end = std::chrono::steady_clock::now() + 30s;
       CapturedPackets(file) < packets && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  capture.Signal(SIGINT);
  capture.Wait(10s);
}

nlohmann::json Json(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

struct TCaptureCase {
  const char* name;
  const char* tool;
  std::string command;  // {IF}, {FILE}, {PORT}
  std::string interface, file, codec, payloadType;
  bool gstreamer = false;
  bool fromStandardInput = false;
  bool replay = false;
};

std::string Filled(std::string text, const TCaptureCase& c, const std::string& file, int port) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{IF}", c.interface}, {"{FILE}", file},
                                   {"{PORT}", std::to_string(port)}})
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

class CaptureInterop : public testing::TestWithParam<TCaptureCase> {};

TEST_P(CaptureInterop, learn_and_check_read_a_capture_as_they_read_the_stream_live) {
  const TCaptureCase& c = GetParam();
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have(c.tool) || !Have("ffmpeg") || (c.gstreamer && !Have("gst-launch-1.0"))) GTEST_SKIP() << "no " << c.tool;
  if (geteuid() != 0) GTEST_SKIP() << "capturing needs root";
  test::TTempDir dir;
  test::TCurrentDirectory cd(dir.Path());
  const int port = test::FreeRtpPort();
  ASSERT_NE(port, 0);
  const std::string p = std::to_string(port);
  const test::fs::path file = dir / c.file;
  auto capture = StartCapture(Filled(c.command, c, file.string(), port), file);
  ASSERT_TRUE(capture) << c.tool << " made no file";
  ASSERT_EQ(std::system((Q() + " write --source 127.0.0.1 --name cam --port " + p + " --payload-type " + c.payloadType +
                         " --codec " + c.codec + " >/dev/null")
                            .c_str()),
            0);
  const auto sender = c.gstreamer ? test::Gstreamer(c.codec, c.payloadType, port, 75)
                                  : Ffmpeg(c.codec, c.payloadType, "127.0.0.1:" + p);
  const auto [liveStatus, live] =
      test::WhileSendingAll(dir.Path(), port, Q() + " check --bind 127.0.0.1 --seconds 120 --json cam.sdp", sender);
  ASSERT_EQ(liveStatus, 0) << live;
  const nlohmann::json heard = Json(live);
  Stop(*capture, file, heard.is_object() ? heard["stream"]["packets"].get<std::int64_t>() : 0);

  int status = -1;
  const std::string input = c.fromStandardInput ? "- < '" + file.string() + "'" : "'" + file.string() + "'";
  const std::string read = Shell("cat '" + file.string() + "' | " + Q() + " check --json --pcap " +
                                   (c.fromStandardInput ? std::string("-") : "'" + file.string() + "'") + " cam.sdp",
                               &status);
  EXPECT_EQ(status, 0) << read;
  const nlohmann::json a = Json(live), b = Json(read.substr(0, read.rfind('}') + 1));
  ASSERT_FALSE(a.is_discarded()) << live;
  ASSERT_FALSE(b.is_discarded()) << read;
  std::cout << "live: " << a["stream"]["packets"] << " packets, " << a["stream"]["frame_rate"] << " frames/s; capture: "
            << b["stream"]["packets"] << " packets, " << b["stream"]["frame_rate"] << " frames/s, "
            << b["listened"]["seconds"] << " s\n";
  EXPECT_GT(a["stream"]["packets"].get<int>(), 70);
  for (const char* figure : {"packets", "lost", "duplicates", "out_of_order", "frame_rate"})
    EXPECT_EQ(a["stream"][figure], b["stream"][figure]) << figure;
  for (const char* figure : {"codec", "width", "height", "key_frames"})
    EXPECT_EQ(a["payload"][figure], b["payload"][figure]) << figure;
  EXPECT_EQ(b["verdict"], "OK");
  EXPECT_EQ(b["listened"]["capture"], "read from " + (c.fromStandardInput ? std::string("standard input") : file.string()));

  // Every flow of the capture learned: the file write makes for the sender's values.
  const std::string learned = Shell(Q() + " learn --pcap " + input, &status);
  EXPECT_EQ(status, 0) << learned;
  const std::string name = "stream-" + p;
  test::fs::create_directory(dir / "written");
  const TText written =
      CreateSdpFileIn(test::ToText(dir / "written"), {u"127.0.0.1", test::ToText(name), test::ToText(p),
                                                      test::ToText(c.payloadType), c.codec == "H264" ? TCodec::H264 : TCodec::H265});
  EXPECT_EQ(test::ReadBytes(dir / (name + ".sdp")), test::ReadBytes(test::ToPath(written))) << learned;
  EXPECT_NE(learned.find("320x240    25.0"), std::string::npos) << learned;

  if (!c.replay) return;
  // Cut in the middle of a frame: the report of what was read, the error, exit 2.
  const std::string bytes = test::ReadBytes(file);
  test::WriteBytes(dir / "cut.pcap", bytes.substr(0, bytes.size() / 2 + 7));
  const std::string cut = Shell(Q() + " check --pcap cut.pcap cam.sdp", &status);
  EXPECT_EQ(status, 2) << cut;
  EXPECT_NE(cut.find("stream SSRC "), std::string::npos) << cut;
  EXPECT_NE(cut.find("the capture file cannot be read to its end: truncated dump file"), std::string::npos) << cut;

  // The capture played again, into ffmpeg with the learned file.
  const int frames = test::FramesDecoded(dir.Path(), (dir / (name + ".sdp")).string(), port,
                                         {Companion(), "replay", file.string(), "--to", "127.0.0.1:" + p});
  std::cout << "replayed: ffmpeg decoded " << frames << " of 75 frames\n";
  // As many as ffmpeg decodes of the sender itself: it drops a few while it probes.
  EXPECT_GE(frames, 60);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, CaptureInterop,
    testing::Values(
        TCaptureCase{"tcpdump_lo_pcap_ffmpeg_H264", "tcpdump", "tcpdump -i {IF} -U -w '{FILE}' udp port {PORT}", "lo",
                     "lo.pcap", "H264", "96", false, false, true},
        TCaptureCase{"dumpcap_any_pcapng_gstreamer_H265", "dumpcap",
                     "dumpcap -q -i {IF} -f 'udp port {PORT}' -w '{FILE}'", "any", "any.pcapng", "H265", "97", true},
        TCaptureCase{"tcpdump_any_sll2_from_standard_input_ffmpeg_H265", "tcpdump",
                     "tcpdump -i {IF} -U -w '{FILE}' udp port {PORT}", "any", "any.pcap", "H265", "98", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The formats other than H.264's and H.265's RTP, as ffmpeg sends them: a capture of
// each is checked as the live stream was, learned into the file learn writes live, and
// replayed into ffmpeg with that file.
TEST(CaptureFormats, captured_checked_learned_and_replayed_as_live) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("tcpdump") || !Have("ffmpeg")) GTEST_SKIP() << "needs tcpdump and ffmpeg";
  if (geteuid() != 0) GTEST_SKIP() << "capturing needs root";
  const struct {
    const char* codec;
    std::string section;  // after the m= line
    int payloadType;
    std::vector<std::string> encoder;
    std::string muxer = "rtp";
  } cases[] = {
      {"Motion JPEG", "", 26, {"-c:v", "mjpeg", "-huffman", "default", "-pix_fmt", "yuvj420p"}},
      {"VP8", "a=rtpmap:96 VP8/90000\r\n", 96, {"-c:v", "libvpx", "-deadline", "realtime", "-g", "25"}},
      {"VP9", "a=rtpmap:96 VP9/90000\r\n", 96,
       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-g", "25", "-strict", "experimental"}},
      {"MPEG-2 TS", "", 33, {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}, "rtp_mpegts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    test::TTempDir dir;
    test::TCurrentDirectory cd(dir.Path());
    const int port = test::FreeRtpPort();
    ASSERT_NE(port, 0);
    const std::string p = std::to_string(port);
    const std::string media = "m=video " + p + " RTP/AVP " + std::to_string(c.payloadType) + "\r\n" + c.section;
    test::WriteBytes(dir / "cam.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=cam\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media);
    const test::fs::path file = dir / "lo.pcap";
    auto capture = StartCapture("tcpdump -i lo -U -w '" + file.string() + "' udp port " + p, file);
    ASSERT_TRUE(capture) << "tcpdump made no file";
    std::vector<std::string> sender{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                    "-i", "testsrc=size=320x240:rate=25", "-t", "3"};
    sender.insert(sender.end(), c.encoder.begin(), c.encoder.end());
    if (c.payloadType >= 96) sender.insert(sender.end(), {"-payload_type", std::to_string(c.payloadType)});
    sender.insert(sender.end(), {"-f", c.muxer, "rtp://127.0.0.1:" + p});
    const auto [liveStatus, live] =
        test::WhileSendingAll(dir.Path(), port, Q() + " check --bind 127.0.0.1 --seconds 120 --json cam.sdp", sender);
    ASSERT_EQ(liveStatus, 0) << live;
    const nlohmann::json a = Json(live);
    ASSERT_TRUE(a.is_object()) << live;
    Stop(*capture, file, a["stream"]["packets"].get<std::int64_t>());

    int status = -1;
    const std::string read = Shell(Q() + " check --json --pcap '" + file.string() + "' cam.sdp", &status);
    EXPECT_EQ(status, 0) << read;
    const nlohmann::json b = Json(read.substr(0, read.rfind('}') + 1));
    ASSERT_TRUE(b.is_object()) << read;
    for (const char* figure : {"packets", "lost", "duplicates", "out_of_order"})
      EXPECT_EQ(a["stream"][figure], b["stream"][figure]) << figure;
    for (const char* figure : {"codec", "width", "height", "key_frames", "transport"})
      EXPECT_EQ(a["payload"][figure], b["payload"][figure]) << figure;
    EXPECT_EQ(b["payload"]["codec"], c.codec);
    EXPECT_EQ(b["verdict"], "OK") << read;

    const std::string learned = Shell(Q() + " learn --pcap '" + file.string() + "' --name learned", &status);
    EXPECT_EQ(status, 0) << learned;
    // Every flow of a capture is learned, each file named after its port.
    const test::fs::path sdp = dir / ("learned-" + p + ".sdp");
    EXPECT_TRUE(test::ReadBytes(sdp).ends_with(media)) << learned;

    const int frames = test::FramesDecoded(dir.Path(), sdp.string(), port,
                                           {Companion(), "replay", file.string(), "--to", "127.0.0.1:" + p});
    std::cout << c.codec << " replayed: ffmpeg decoded " << frames << " of 75 frames\n";
    EXPECT_GE(frames, 50);
  }
}

// dumpcap on two interfaces of different link types writes a file libpcap reads no
// further than its first interface: said as what the file is and how to get one that
// reads, never as a capture without RTP.
TEST(CaptureFiles, a_capture_of_interfaces_of_different_link_types_is_said_as_what_it_is) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("dumpcap")) GTEST_SKIP() << "no dumpcap";
  if (geteuid() != 0) GTEST_SKIP() << "capturing needs root";
  test::TTempDir dir;
  const test::fs::path file = dir / "mixed.pcapng";
  ASSERT_EQ(std::system(("dumpcap -q -i lo -i any -a duration:1 -w '" + file.string() + "' 2>/dev/null").c_str()), 0);
  for (const std::string& command : {Q() + " learn --pcap '" + file.string() + "'",
                                     Q() + " replay '" + file.string() + "' --to 127.0.0.1:9"}) {
    int status = -1;
    const std::string said = Shell(command, &status);
    EXPECT_EQ(status, 2) << said;
    EXPECT_NE(said.find("it holds interfaces of different link types"), std::string::npos) << said;
    EXPECT_NE(said.find("capture one interface, or any alone"), std::string::npos) << said;
    EXPECT_EQ(said.find("holds no RTP"), std::string::npos) << said;
  }
}

// Whether the process has a packet socket open: its capture has begun. Its sockets'
// inodes, from its descriptors, against those /proc/net/packet lists.
bool Capturing(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd : test::fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = test::fs::read_symlink(fd.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/packet");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    const std::size_t last = line.find_last_not_of(" \n");
    const std::size_t start = line.find_last_of(' ', last);
    if (last != std::string::npos && inodes.contains(line.substr(start + 1, last - start))) return true;
  }
  return false;
}

// Waits, at most 30 s, until each process's capture has begun.
bool WaitCapturing(std::initializer_list<const TProcess*> processes) {
  for (const auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (std::all_of(processes.begin(), processes.end(), [](const TProcess* p) { return Capturing(p->Pid()); })) return true;
  return false;
}

// A player holds the port; a capture beside it sees every packet, and takes none. On
// the loopback interface, and on any (a Linux cooked link, where a filter may not name
// VLAN tags).
class CaptureLive : public testing::TestWithParam<const char*> {};

TEST_P(CaptureLive, a_capture_beside_the_player_sees_every_packet_and_takes_none) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  if (geteuid() != 0) GTEST_SKIP() << "capturing needs root";
  const std::string interface = GetParam();
  test::TTempDir dir;
  test::TCurrentDirectory cd(dir.Path());
  const int port = test::FreeRtpPort();
  const std::string p = std::to_string(port);
  ASSERT_EQ(std::system((Q() + " write --source 127.0.0.1 --name cam --port " + p +
                         " --payload-type 96 --codec H264 >/dev/null")
                            .c_str()),
            0);
  TProcess check({"sh", "-c", "exec " + Q() + " check --capture " + interface +
                                  " --seconds 60 --json cam.sdp >report.json 2>check.err"});
  // watch too, writing the stream's file from what it captures.
  test::fs::create_directory(dir / "watched");
  TProcess watch({"sh", "-c", "exec " + Q() + " watch --port " + p + " --capture " + interface +
                                  " --seconds 60 --no-http --directory watched >watch.txt 2>&1"});
  // Both captures open before the sender starts.
  ASSERT_TRUE(WaitCapturing({&check, &watch}));
  const int frames = test::FramesDecoded(dir.Path(), (dir / "cam.sdp").string(), port, Ffmpeg("H264", "96", "127.0.0.1:" + p));
  // The sender done: both end their listen, and report, as at a Ctrl+C.
  check.Signal(SIGINT);
  watch.Signal(SIGINT);
  EXPECT_EQ(check.Wait(15s), 0) << test::ReadBytes(dir / "check.err");
  const nlohmann::json report = Json(test::ReadBytes(dir / "report.json"));
  ASSERT_FALSE(report.is_discarded()) << test::ReadBytes(dir / "report.json");
  std::cout << "ffmpeg decoded " << frames << " of 75 frames; the capture saw " << report["stream"]["packets"]
            << " packets, " << report["stream"]["lost"] << " lost\n";
  // A socket sharing the port would take half of the packets and most of the frames.
  EXPECT_GE(frames, 60);
  EXPECT_GT(report["stream"]["packets"].get<int>(), 70);
  EXPECT_EQ(report["stream"]["lost"], 0);
  EXPECT_EQ(report["verdict"], "OK");
  EXPECT_EQ(watch.Wait(15s), 0);
  const std::string watched = test::ReadBytes(dir / "watch.txt");
  std::cout << watched;
  EXPECT_NE(watched.find("port " + p + " described: sender 127.0.0.1, payload type 96, H.264, 320x240"), std::string::npos)
      << watched;
  EXPECT_EQ(test::ReadBytes(dir / "watched" / ("stream-" + p + ".sdp")).substr(0, 3), "v=0");

  // learn, from a capture of its own: it ends once it has learned; the sender starts
  // once its capture is open.
  TProcess learn({"sh", "-c", "exec " + Q() + " learn --capture " + interface + " --seconds 60 --port " + p +
                                  " --stdout >learned.txt 2>&1"});
  ASSERT_TRUE(WaitCapturing({&learn}));
  TProcess sending(Ffmpeg("H264", "96", "127.0.0.1:" + p));
  EXPECT_EQ(learn.Wait(60s), 0) << test::ReadBytes(dir / "learned.txt");
  EXPECT_NE(test::ReadBytes(dir / "learned.txt").find("a=rtpmap:96 H264/90000"), std::string::npos)
      << test::ReadBytes(dir / "learned.txt");

  // Without the right to capture: what to do, and exit 2.
  if (interface != "lo" || !Have("setpriv")) return;
  int status = -1;
  const std::string refused =
      Shell("setpriv --inh-caps=-net_raw --bounding-set=-net_raw " + Q() + " check --capture lo --seconds 1 cam.sdp", &status);
  EXPECT_EQ(status, 2) << refused;
  EXPECT_NE(refused.find("capturing needs root or the CAP_NET_RAW capability: run it with sudo, or give it the right "
                         "once: sudo setcap cap_net_raw+ep"),
            std::string::npos)
      << refused;
}

INSTANTIATE_TEST_SUITE_P(Interfaces, CaptureLive, testing::Values("lo", "any"));

// Two network namespaces joined by a veth pair of MTU 1,500: a sender's 3,000-byte RTP
// packets cross as IPv4 fragments, the capture is tagged with a VLAN as a trunk port's
// capture is (tcprewrite, which cuts the frames it tags unless the tag's priority and
// CFI are given; this kernel has no 802.1Q of its own), and learn puts the
// datagrams back together.
TEST(CaptureFragments, learn_describes_a_stream_of_fragmented_tagged_frames) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  for (const char* tool : {"ffmpeg", "tcpdump", "ip", "tshark", "tcprewrite"})
    if (!Have(tool)) GTEST_SKIP() << "no " << tool;
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  const std::string a = "qv-a" + std::to_string(getpid()), b = "qv-b" + std::to_string(getpid());
  struct TNamespaces {
    std::string a, b;
    ~TNamespaces() { std::system(("ip netns del " + a + " 2>/dev/null; ip netns del " + b + " 2>/dev/null").c_str()); }
  } namespaces{a, b};
  const std::string setup = "ip netns add " + a + " && ip netns add " + b + " && ip link add va netns " + a +
                            " mtu 1500 type veth peer name vb netns " + b + " mtu 1500 && ip -n " + a +
                            " addr add 10.77.0.1/24 dev va && ip -n " + b + " addr add 10.77.0.2/24 dev vb && ip -n " +
                            a + " link set va up && ip -n " + b + " link set vb up";
  if (std::system((setup + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "cannot make network namespaces here";
  test::TTempDir dir;
  test::TCurrentDirectory cd(dir.Path());
  const test::fs::path plain = dir / "plain.pcap", tagged = dir / "vlan.pcap";
  // A receiver, so that the sender meets no refusal.
  TProcess sink({"ip", "netns", "exec", b, "python3", "-c",
                 "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\ns.bind(('10.77.0.2', 5004))\n"
                 "while True: s.recv(65536)"});
  auto capture = StartCapture("ip netns exec " + b + " tcpdump -i vb -U -w '" + plain.string() + "' udp or ip[6:2] != 0", plain);
  ASSERT_TRUE(capture);
  std::vector<std::string> sender{"ip", "netns", "exec", a};
  for (const std::string& arg : Ffmpeg("H264", "96", "10.77.0.2:5004", 3000)) sender.push_back(arg);
  TProcess send(sender);
  EXPECT_EQ(send.Wait(60s), 0);
  Stop(*capture, plain, 0);
  ASSERT_EQ(std::system(("tcprewrite --enet-vlan=add --enet-vlan-tag=100 --enet-vlan-pri=0 --enet-vlan-cfi=0 -i '" + plain.string() + "' -o '" +
                         tagged.string() + "'")
                            .c_str()),
            0);
  // What the capture holds: fragments, and tags.
  const std::string held = Shell("tshark -r '" + tagged.string() + "' -Y 'vlan.id == 100 && ip.flags.mf == 1' | wc -l");
  std::cout << "tagged first and middle fragments: " << held;
  EXPECT_GE(std::atoi(held.c_str()), 10) << held;
  int status = -1;
  const std::string learned = Shell(Q() + " learn --pcap '" + tagged.string() + "'", &status);
  std::cout << learned;
  EXPECT_EQ(status, 0) << learned;
  EXPECT_NE(learned.find("5004         10.77.0.1        96    H.264  320x240    25.0"), std::string::npos) << learned;
  EXPECT_NE(test::ReadBytes(dir / "stream-5004.sdp").find("a=rtpmap:96 H264/90000"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
