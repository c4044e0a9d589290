// learn --for, judged by the receivers: the GStreamer pipeline it prints, run as it is
// with a counting sink, decodes a sender that never repeats its parameter sets; the
// MediaMTX path parses as YAML and carries the learned file; Janus loads the mountpoint
// and its streaming plugin sees the video arrive on it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "interop/Interop.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::Companion;
using test::Have;
using test::TProcess;

// learn on the port, with the sender started once it listens.
std::pair<int, std::string> Learn(const test::fs::path& dir, int port, const std::string& arguments,
                                  const std::vector<std::string>& sender) {
  // The port goes in twice, once to learn as --port and once to the helper. The arguments are
  // appended as they stand, so callers put their own shell quotes around names and directories.
  return test::LearnWhileSending(dir, port, "--port " + std::to_string(port) + " " + arguments, sender);
}

// The parameter is the codec's short name, and it serves four ends: the clip's extension, the
// choice of encoder, the format argument of send-annexb and the suffix of the test's name.
class FormsInterop : public testing::TestWithParam<std::string> {};

// One clip is sent twice. The first time learn hears the parameter sets and writes them into the
// pipeline; the second time the sender runs with --no-parameter-sets, so the decoder can only have
// them from the printed caps.
TEST_P(FormsInterop, the_gstreamer_pipeline_decodes_a_sender_that_never_repeats_its_sets) {
  const std::string& codec = GetParam();
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg") || !Have("gst-launch-1.0")) GTEST_SKIP() << "needs ffmpeg and GStreamer";
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  // Fatal, because the port is about to be written into every command line that follows.
  ASSERT_NE(port, 0);
  const std::string clip = (dir / ("clip." + codec)).string();
  // Both write a bare elementary stream, which is what send-annexb is given, with a key frame at
  // least every 25 frames, that is one a second at the clip's rate.
  const std::string encoder = codec == "h264" ? "-c:v libx264 -preset ultrafast -g 25 -f h264"
                                              : "-c:v libx265 -preset ultrafast -x265-params keyint=25:log-level=error -f hevc";
  // The clip is finished before anything listens, so encoding speed has no bearing on the sending.
  // It holds 4 s at 25 frames a second, 100 frames. testsrc produces RGB, and yuv420p keeps the
  // encoder from choosing 4:4:4 in its place.
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=320x240:rate=25 -t 4 "
                         "-pix_fmt yuv420p " + encoder + " -y '" + clip + "'").c_str()),
            0);
  const std::string send = std::string(QUORVEL_SOURCE_DIR) + "/tests/interop/send-annexb";
  const auto [status, said] = Learn(dir.Path(), port, "--name cam --parameter-sets --for gstreamer --directory '" +
                                                          dir.Path().string() + "'",
                                    {send, clip, codec, std::to_string(port), "96", "25"});
  ASSERT_EQ(status, 0) << said;
  // The file takes its stem from --name and its extension from the form asked for.
  const std::string pipeline = test::ReadBytes(dir / "cam.gst");
  std::cout << pipeline;
  ASSERT_NE(pipeline.find("gst-launch-1.0 udpsrc port=" + std::to_string(port) + " caps=\""), std::string::npos);
  // Run as printed, the picture counted instead of shown.
  const long frames = test::GstreamerFrames(dir.Path(), pipeline, port,
                                            {send, clip, codec, std::to_string(port), "96", "25", "--no-parameter-sets"});
  // A negative count stands for a pipeline that never listened, so it is told apart here from one
  // that listened and decoded too little.
  ASSERT_GE(frames, 0) << "the pipeline never bound its port";
  std::cout << "GStreamer decoded " << frames << " frames with the printed pipeline\n";
  // Half of the clip's 100 frames. A receiver that misses the first key frame starts at the next,
  // frame 25, and can still decode 75, so a late start passes while a pipeline that decodes only a
  // stray picture does not.
  EXPECT_GE(frames, 50);
}

// The parameter itself becomes the last part of the test's name. GoogleTest takes only letters,
// digits and underscores there, so a codec added to the list must be spelled within them.
INSTANTIATE_TEST_SUITE_P(Codecs, FormsInterop, testing::Values("h264", "h265"), [](const auto& info) { return info.param; });

// The formats other than H.264's and H.265's RTP, as ffmpeg sends them: the GStreamer
// pipeline learn prints for each, run as it is, decodes them.
TEST(FormsInteropFormats, the_gstreamer_pipeline_decodes_each_format) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg") || !Have("gst-launch-1.0")) GTEST_SKIP() << "needs ffmpeg and GStreamer";
  // The muxer defaults to plain RTP, and only the transport stream overrides it. VP8 and VP9 set
  // payload type 96 because their types are dynamic; Motion JPEG and MPEG-2 TS have static ones,
  // so no option is given.
  const struct {
    const char* codec;
    std::vector<std::string> encoder;
    std::string muxer = "rtp";
  } cases[] = {
      {"Motion JPEG", {"-c:v", "mjpeg", "-huffman", "default", "-pix_fmt", "yuvj420p"}},
      {"VP8", {"-c:v", "libvpx", "-deadline", "realtime", "-g", "25", "-payload_type", "96"}},
      {"VP9", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-g", "25", "-strict", "experimental", "-payload_type", "96"}},
      {"MPEG-2 TS", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}, "rtp_mpegts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    // A new directory for each case: all of them learn under the name cam, and a cam.gst left by
    // the case before could otherwise be read as this one's.
    test::TTempDir dir;
    const int port = test::FreeRtpPort();
    ASSERT_NE(port, 0);
    // The same stream is needed twice with different lengths, so only the duration is a parameter.
    // The lambda refers to this iteration's case and port and must not outlive it.
    const auto sender = [&](const char* seconds) {
      // With -re ffmpeg sends at the clip's own rate; otherwise the frames would leave as fast as
      // they were encoded.
      std::vector<std::string> args{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                    "-i", "testsrc=size=320x240:rate=25", "-t", seconds};
      args.insert(args.end(), c.encoder.begin(), c.encoder.end());
      args.insert(args.end(), {"-f", c.muxer, "rtp://127.0.0.1:" + std::to_string(port)});
      return args;
    };
    // Six seconds, 150 frames, for learn to hear. --parameter-sets is not asked for: VP8, VP9 and
    // JPEG have no such sets, and a transport stream carries its H.264 sets inside itself.
    const auto [status, said] =
        Learn(dir.Path(), port, "--name cam --for gstreamer --directory '" + dir.Path().string() + "'", sender("6"));
    ASSERT_EQ(status, 0) << said;
    const std::string pipeline = test::ReadBytes(dir / "cam.gst");
    std::cout << pipeline;
    const long frames = test::GstreamerFrames(dir.Path(), pipeline, port, sender("3"));
    ASSERT_GE(frames, 0) << "the pipeline never bound its port";
    std::cout << "GStreamer decoded " << frames << " frames with the printed pipeline\n";
    // Three seconds make 75 frames. With a key frame every 25, a receiver that misses the first
    // can still decode the 50 from frame 25 on, which just meets the bound; a shorter sending
    // would need a lower one.
    EXPECT_GE(frames, 50);
  }
}

// The name is awkward on purpose: a colon followed by a space, and double quotes, both have a
// meaning in YAML, so the name comes back as one key only if the writer quoted it.
TEST(FormsInteropMediamtx, the_path_parses_as_yaml_and_carries_the_learned_file) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  // The interpreter is named by its full path here and again when the script runs, so the Python
  // found to have the yaml module is the one that uses it.
  if (!Have("ffmpeg") || std::system("/usr/bin/python3 -c 'import yaml' 2>/dev/null") != 0)
    GTEST_SKIP() << "needs ffmpeg and python3-yaml";
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  const auto [status, said] =
      Learn(dir.Path(), port, "--name 'cam: \"one\"' --parameter-sets --for mediamtx --directory '" + dir.Path().string() + "'",
            {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
             "testsrc=size=320x240:rate=25", "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
             "-payload_type", "96", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(status, 0) << said;
  // The name goes into the file names unchanged, with its space, colon and quotes.
  const test::fs::path yaml = dir / "cam: \"one\".mediamtx.yml";
  const test::fs::path sdp = dir / "cam: \"one\".sdp";
  std::cout << test::ReadBytes(yaml);
  // The path's name, its source and its description, read by a YAML parser.
  const std::string script = "import sys, yaml\n"
                             "paths = yaml.safe_load(open(sys.argv[1]))['paths']\n"
                             "assert list(paths) == ['cam: \"one\"'], paths\n"
                             "entry = paths['cam: \"one\"']\n"
                             "assert entry['source'] == 'udp+rtp://127.0.0.1:" + std::to_string(port) + "', entry['source']\n"
                             "assert entry['rtpSDP'] == open(sys.argv[2], newline='').read().replace('\\r\\n', '\\n'), entry\n";
  // Opening the SDP with newline='' keeps Python from translating its line ends, and the replace
  // then turns each CRLF into the bare LF expected of the YAML text. A failed assert gives a
  // non-zero exit, which is all the test looks at.
  test::WriteBytes(dir / "check.py", script);
  EXPECT_EQ(std::system(("/usr/bin/python3 '" + (dir / "check.py").string() + "' '" + yaml.string() + "' '" +
                         sdp.string() + "'").c_str()),
            0);
}

// Janus loads each mountpoint learned and its packets arrive on it: H.264 with Opus two
// ports above, and the formats it relays to browsers alone (VP8, VP9).
TEST(FormsInteropJanus, janus_loads_the_mountpoint_and_its_video_and_audio_arrive_on_it) {
  if (!Companion()) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
  if (!Have("ffmpeg") || !Have("janus") || !Have("python3")) GTEST_SKIP() << "needs ffmpeg, Janus and python3";
  const struct {
    const char* codec;  // Janus's
    // 97 also marks the H.264 case: the script below expects sprop-parameter-sets in the fmtp for
    // 97 and no fmtp for another type. Change the number in both places.
    int payloadType;
    std::vector<std::string> encoder;
    bool audio;
  } cases[] = {
      {"h264", 97, {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}, true},
      {"vp8", 96, {"-c:v", "libvpx", "-deadline", "realtime", "-g", "25"}, false},
      {"vp9", 96, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-g", "25", "-strict", "experimental"}, false},
  };
  for (const auto& c : cases) {
  SCOPED_TRACE(c.codec);
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  ASSERT_NE(port, 0);
  // A camera: its picture, and its sound in Opus two ports above.
  std::vector<std::string> sender{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                  "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000", "-t", "25", "-map", "0:v"};
  // ffmpeg applies output options to the address that follows them, so the video's options must
  // end with its URL before the audio's begin with their own -map.
  sender.insert(sender.end(), c.encoder.begin(), c.encoder.end());
  sender.insert(sender.end(), {"-payload_type", std::to_string(c.payloadType), "-f", "rtp",
                               "rtp://127.0.0.1:" + std::to_string(port)});
  if (c.audio)
    sender.insert(sender.end(), {"-map", "1:a", "-c:a", "libopus", "-payload_type", "98", "-f", "rtp",
                                 "rtp://127.0.0.1:" + std::to_string(port + 2)});
  // The double quotes in the name test the escaping in Janus's configuration; the script later
  // expects the description back as lobby "cam".
  const auto [status, said] = Learn(dir.Path(), port,
                                    "--seconds 10 --name 'lobby \"cam\"' --parameter-sets --for janus " +
                                        (c.audio ? "--audio-port " + std::to_string(port + 2) : std::string()) +
                                        " --directory '" + dir.Path().string() + "'",
                                    sender);
  ASSERT_EQ(status, 0) << said;
  const std::string mountpoint = test::ReadBytes(dir / "lobby \"cam\".janus.jcfg");
  std::cout << mountpoint;
  // Janus with a configuration of its own: the streaming plugin and the HTTP API on
  // loopback, nothing else.
  const int api = 18000 + port % 1000;
  const std::string libraries = "/usr/lib/x86_64-linux-gnu/janus";
  // The lists name what Janus must not load. The streaming plugin and the HTTP transport are used
  // simply because they are absent from them.
  test::WriteBytes(dir / "janus.jcfg",
                   "general: {\n  configs_folder = \"" + dir.Path().string() + "\"\n  plugins_folder = \"" + libraries +
                       "/plugins\"\n  transports_folder = \"" + libraries + "/transports\"\n  events_folder = \"" +
                       libraries + "/events\"\n  loggers_folder = \"" + libraries +
                       "/loggers\"\n  debug_level = 4\n}\nnat: {\n  ice_lite = true\n}\n"
                       "plugins: {\n  disable = \"libjanus_audiobridge.so,libjanus_duktape.so,libjanus_echotest.so,"
                       "libjanus_lua.so,libjanus_nosip.so,libjanus_recordplay.so,libjanus_sip.so,libjanus_textroom.so,"
                       "libjanus_videocall.so,libjanus_videoroom.so,libjanus_voicemail.so\"\n}\n"
                       "transports: {\n  disable = \"libjanus_mqtt.so,libjanus_nanomsg.so,libjanus_pfunix.so,"
                       "libjanus_rabbitmq.so,libjanus_websockets.so\"\n}\nloggers: {\n  disable = \"libjanus_jsonlog.so\"\n}\n");
  // Janus finds this file and the next by their names in the configs folder. The API's port
  // follows from the RTP port: 5004 would give 18004, and the script posts to the same number.
  test::WriteBytes(dir / "janus.transport.http.jcfg",
                   "general: {\n  json = \"plain\"\n  base_path = \"/janus\"\n  http = true\n  port = " +
                       std::to_string(api) + "\n  ip = \"127.0.0.1\"\n}\nadmin: {\n  admin_http = false\n}\n");
  // The learned text is the plugin's whole configuration, with nothing added, and must be in place
  // before Janus starts and reads it.
  test::WriteBytes(dir / "janus.plugin.streaming.jcfg", mountpoint);
  // The learning run is over, so the same sender is started again; it has to be still sending
  // while the script takes its three looks.
  TProcess sending(sender);
  // The shell is there for the redirection to the log; exec then replaces it, so the process held
  // is Janus itself and not a parent of it.
  TProcess janus({"sh", "-c", "exec janus -F '" + dir.Path().string() + "' -C '" + (dir / "janus.jcfg").string() +
                                  "' >'" + (dir / "janus.log").string() + "' 2>&1"});
  // The plugin's info on the mountpoint, twice a second apart: the video's age, the time
  // since its last packet, stays small while the sender sends.
  const std::string script = "import json, sys, time, urllib.request\n"
                             "def post(path, body):\n"
                             "    request = urllib.request.Request('http://127.0.0.1:" + std::to_string(api) +
                             "/janus' + path, json.dumps(body).encode())\n"
                             "    return json.load(urllib.request.urlopen(request, timeout=5))\n"
                             "for attempt in range(100):\n"
                             "    try:\n"
                             "        session = post('', {'janus': 'create', 'transaction': 'a'})['data']['id']\n"
                             "        break\n"
                             "    except OSError:\n"
                             "        time.sleep(0.1)\n"
                             "handle = post('/%d' % session, {'janus': 'attach', 'plugin': 'janus.plugin.streaming', "
                             "'transaction': 'b'})['data']['id']\n"
                             "ages = []\n"
                             "for look in range(3):\n"
                             "    time.sleep(1)\n"
                             "    answer = post('/%d/%d' % (session, handle), {'janus': 'message', 'transaction': 'c', "
                             "'body': {'request': 'info', 'id': " + std::to_string(port) + "}})\n"
                             "    info = answer['plugindata']['data']['info']\n"
                             "    video, audio = info['media'][0], info['media'][-1]\n"
                             "    ages.append(max(video.get('age_ms', 1e9), audio.get('age_ms', 1e9)))\n"
                             "print(json.dumps(info, indent=1))\n"
                             "print('age of the last video or audio packet, ms:', ages)\n"
                             "assert info['description'] == 'lobby \"cam\"', info\n"
                             "assert video['type'] == 'video' and video['codec'] == '" + c.codec +
                             "' and video['pt'] == " + std::to_string(c.payloadType) + ", video\n"
                             "assert video['port'] == " + std::to_string(port) + ", video\n" +
                             (c.payloadType == 97 ? "assert 'sprop-parameter-sets=' in video['fmtp'], video\n"
                                                  : "assert not video.get('fmtp'), video\n") +
                             (c.audio ? "assert len(info['media']) == 2, info\n"
                                        "assert audio['type'] == 'audio' and audio['codec'] == 'opus' and audio['pt'] == 98, audio\n"
                                        "assert audio['port'] == " + std::to_string(port + 2) + ", audio\n"
                                      : "assert len(info['media']) == 1, info\n") +
                             "assert all(age is not None and age < 500 for age in ages), ages\n";
  // The script tries for the API up to 100 times, 0.1 s apart; if none succeeds, session stays
  // unset and the script fails. With video alone, media[0] and media[-1] are the same entry. A
  // missing age counts as 1e9, so ages of 20, 35 and 12 ms pass while one absent age fails.
  test::WriteBytes(dir / "info.py", script);
  EXPECT_EQ(std::system(("python3 '" + (dir / "info.py").string() + "'").c_str()), 0) << test::ReadBytes(dir / "janus.log");
  // Janus's own log is checked as well as the API's answer, and is read while Janus is still held.
  EXPECT_NE(test::ReadBytes(dir / "janus.log").find("New video stream!"), std::string::npos);
  }
}


}  // namespace
}  // namespace quorvel
