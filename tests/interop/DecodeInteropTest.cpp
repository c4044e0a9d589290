// check proves its verdict with a real decoder: the pictures of real encoders are what
// they sent, in colour and size; a stream whose every inferred check passes but whose
// key frames no decoder reads is not decodable; a file's sets decode a stream that never
// repeats its own.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "interop/Interop.h"
#include "support/TestSupport.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "stb_image.h"

namespace quorvel {
namespace {

using test::Companion;
using test::Have;
using test::WhileSending;

// Sends encoded video to check, then compares its JSON report and its PNG snapshot with what was
// sent. File writes a minimal session description, CheckWhileSending runs check beside the sender
// and returns exit code and parsed report, and ReadPng reduces the snapshot to a size and a mean
// colour from 0 to 255 per channel, held here. One test covers streams that decode, one a stream
// whose key frames are all refused, and one a stream that decodes only with the sets learn stored
// in the file. Each works in a fresh temporary directory, so no snapshot is left over from another
// run.
struct TImage {
  int width = 0, height = 0;
  double red = 0, green = 0, blue = 0;  // the mean of each
};

std::optional<TImage> ReadPng(const test::fs::path& path) {
  // A missing file becomes an empty buffer, which the decoder refuses, so missing, empty and
  // damaged pictures all come back as nullopt.
  const std::string bytes = test::fs::exists(path) ? test::ReadBytes(path) : "";
  int width = 0, height = 0, channels = 0;
  // The final 3 asks for RGB whatever the file holds, so the loop can count on three bytes a
  // pixel; channels receives the file's own number and is not used. The buffer belongs to the
  // caller until stbi_image_free.
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                static_cast<int>(bytes.size()), &width, &height, &channels, 3);
  if (!pixels) return std::nullopt;
  // Sets only the size; the colours start at 0 from their initialisers and serve as running sums
  // until they are divided by n.
  TImage image{width, height};
  // The cast comes before the multiplication, so the product is computed as size_t and not as int.
  const std::size_t n = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < n; ++i) {
    image.red += pixels[3 * i];
    image.green += pixels[3 * i + 1];
    image.blue += pixels[3 * i + 2];
  }
  stbi_image_free(pixels);
  image.red /= static_cast<double>(n);
  image.green /= static_cast<double>(n);
  image.blue /= static_cast<double>(n);
  return image;
}

// The payload type is fixed at 96, so senders used with this file must send 96. Lines end in CRLF
// as SDP requires, and fmtp, when given, must bring its own line ending; when empty it adds
// nothing.
std::string File(int port, const char* codec, const std::string& fmtp = "") {
  return "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=cam\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video " + std::to_string(port) +
         " RTP/AVP 96\r\na=rtpmap:96 " + codec + "/90000\r\n" + fmtp;
}

// check --json --snapshot while the sender sends: its exit code and report.
std::pair<int, nlohmann::json> CheckWhileSending(const test::fs::path& dir, int port, const std::string& file,
                                                 const std::vector<std::string>& sender) {
  // check hears the whole stream, however slow a loaded machine makes the encoder: its
  // listen ends once the sender is done.
  const auto [status, printed] =
      test::WhileSendingAll(dir, port,
                            std::string("'") + Companion() + "' check --bind 127.0.0.1 --seconds 120 --json --snapshot '" +
                                (dir / "snap.png").string() + "' '" + file + "'",
                            sender);
  // Text printed ahead of the report is skipped by starting at the first brace.
  const std::size_t json = printed.find('{');
  // The false turns parse exceptions off: broken JSON gives a discarded value and missing JSON a
  // null one. Neither is an object, so callers assert is_object() before they look up a key.
  return {status, json == std::string::npos ? nlohmann::json() : nlohmann::json::parse(printed.substr(json), nullptr, false)};
}

TEST(DecodeInterop, the_pictures_are_the_colour_and_size_the_encoder_sent) {
  if (!Companion() || !Have("ffmpeg")) GTEST_SKIP() << "needs the companion and ffmpeg";
  const struct {
    const char* name;
    const char* codec;
    std::vector<std::string> encoder;
    std::string source;
    int width, height;
    // The expected mean in RGB order; left empty for the test pattern, where only the size is
    // compared.
    std::optional<std::array<double, 3>> colour;
  } cases[] = {
      {"H.264, red", "H264", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}, "color=c=red", 320, 240,
       std::array<double, 3>{255, 0, 0}},
      {"H.265, blue", "H265",
       {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=25:repeat-headers=1:log-level=error"}, "color=c=blue", 1280, 720,
       std::array<double, 3>{0, 0, 255}},
      {"H.264, a test pattern at 1280x720", "H264", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}, "testsrc",
       1280, 720, std::nullopt},
      {"H.265, a test pattern at 320x240", "H265",
       {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=25:repeat-headers=1:log-level=error"}, "testsrc", 320, 240,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so a snap.png from the case before cannot pass for this
    // one's.
    test::TTempDir dir;
    const int port = test::FreeRtpPort();
    test::WriteBytes(dir / "cam.sdp", File(port, c.codec));
    // The first filter option follows "=" and later ones ":". "color=c=red" already has an "=", so
    // it becomes "color=c=red:size=320x240:rate=25", while "testsrc" becomes
    // "testsrc=size=1280x720:rate=25".
    std::vector<std::string> sender{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                    "-i", c.source + (c.source.find('=') == std::string::npos ? "=" : ":") + "size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                              ":rate=25",
                                    "-t", "4"};
    sender.insert(sender.end(), c.encoder.begin(), c.encoder.end());
    // pkt_size caps the packets at 1200 bytes, so a larger key frame arrives in several and has to
    // be put together again before it can be decoded.
    sender.insert(sender.end(), {"-payload_type", "96", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200"});
    const auto [status, report] = CheckWhileSending(dir.Path(), port, (dir / "cam.sdp").string(), sender);
    ASSERT_TRUE(report.is_object()) << status;
    EXPECT_EQ(report["verdict"], "OK") << report.dump(1);
    const auto& decoded = report["decoded"];
    // Four seconds at 25 frames a second with a key frame every 25 make about four; two are enough
    // here, but the next line wants every one that was counted to have decoded.
    EXPECT_GE(decoded["decoded"].get<int>(), 2) << decoded;
    EXPECT_EQ(decoded["decoded"], decoded["key_frames"]) << decoded;
    EXPECT_EQ(decoded["width"], c.width);
    EXPECT_EQ(decoded["height"], c.height);
    const auto image = ReadPng(dir / "snap.png");
    ASSERT_TRUE(image);
    // At most 640 wide, in the sent proportions.
    EXPECT_EQ(image->width, std::min(c.width, 640));
    // Multiplies before dividing to stay exact in integers: 720 * 640 / 1280 is 360, whereas 640 /
    // 1280 first would be 0.
    EXPECT_EQ(image->height, c.height * image->width / c.width);
    if (c.colour) {
      // Conversion to YUV and lossy coding shift the values a little, so a mean red of 243 to 255
      // passes for pure red.
      EXPECT_NEAR(image->red, (*c.colour)[0], 12);
      EXPECT_NEAR(image->green, (*c.colour)[1], 12);
      EXPECT_NEAR(image->blue, (*c.colour)[2], 12);
    }
  }
}

// The formats that send a frame at a time, as ffmpeg's -sdp_file describes them: Motion
// JPEG on RFC 3551's type 26 (no rtpmap), VP8 and VP9 on a dynamic type, and MPEG-2
// transport streams on type 33. Each sender's frames
// rebuilt into pictures a real decoder makes of the colour sent.
TEST(DecodeInterop, frame_formats_pictures_are_the_colour_and_size_the_encoder_sent) {
  if (!Companion() || !Have("ffmpeg") || !Have("gst-launch-1.0")) GTEST_SKIP() << "needs the companion, ffmpeg and GStreamer";
  const std::vector<std::string> ffmpeg{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i"};
  const std::vector<std::string> gstreamer{"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=100", "is-live=true"};
  const std::vector<std::string> udp{"udpsink", "host=127.0.0.1", "port=PORT"};
  const auto joined = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const struct {
    const char* name;
    const char* codec;
    std::string section;              // the file's, after its session lines; with PORT for the port
    std::vector<std::string> sender;  // with PORT for the port
    std::array<double, 3> colour;
  } cases[] = {
      {"Motion JPEG from ffmpeg, red", "Motion JPEG", "m=video PORT RTP/AVP 26\r\n",
       joined({ffmpeg, {"color=c=red:size=320x240:rate=25", "-t", "4", "-c:v", "mjpeg", "-huffman", "default", "-pix_fmt",
                        "yuvj420p", "-f", "rtp", "rtp://127.0.0.1:PORT"}}),
       {255, 0, 0}},
      // Its I420 is of limited range, which RFC 2435 has no way to say: ffmpeg, as any
      // receiver, reads it as JPEG's full range, and shows this blue.
      {"Motion JPEG from GStreamer, blue", "Motion JPEG", "m=video PORT RTP/AVP 26\r\n",
       joined({gstreamer, {"pattern=blue", "!", "video/x-raw,width=320,height=240,framerate=25/1,format=I420", "!", "jpegenc",
                           "!", "rtpjpegpay", "!"}, udp}),
       {15, 14, 239}},
      {"VP8 from ffmpeg, green", "VP8", "m=video PORT RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n",
       joined({ffmpeg, {"color=c=green:size=320x240:rate=25", "-t", "4", "-c:v", "libvpx", "-deadline", "realtime", "-g",
                        "25", "-payload_type", "96", "-f", "rtp", "rtp://127.0.0.1:PORT"}}),
       {0, 128, 0}},
      {"VP8 from GStreamer, blue", "VP8", "m=video PORT RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n",
       joined({gstreamer, {"pattern=blue", "!", "video/x-raw,width=320,height=240,framerate=25/1", "!", "vp8enc",
                           "deadline=1", "keyframe-max-dist=25", "!", "rtpvp8pay", "pt=96", "!"}, udp}),
       {0, 0, 255}},
      {"VP9 from ffmpeg, green", "VP9", "m=video PORT RTP/AVP 96\r\na=rtpmap:96 VP9/90000\r\n",
       joined({ffmpeg, {"color=c=green:size=320x240:rate=25", "-t", "4", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                        "-g", "25", "-strict", "experimental", "-payload_type", "96", "-f", "rtp", "rtp://127.0.0.1:PORT"}}),
       {0, 128, 0}},
      {"VP9 from GStreamer, blue", "VP9", "m=video PORT RTP/AVP 96\r\na=rtpmap:96 VP9/90000\r\n",
       joined({gstreamer, {"pattern=blue", "!", "video/x-raw,width=320,height=240,framerate=25/1,format=I420", "!",
                           "vp9enc", "deadline=1", "keyframe-max-dist=25", "!", "rtpvp9pay", "pt=96", "!"}, udp}),
       {0, 0, 255}},
      // RFC 2250 on RFC 3551's type 33: H.264 with AAC beside it, and H.265 with its
      // parameter sets before each key frame (a transport stream has no file to carry them).
      {"MPEG-2 TS of H.264 and AAC from ffmpeg, red", "MPEG-2 TS", "m=video PORT RTP/AVP 33\r\n",
       joined({ffmpeg, {"color=c=red:size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                        "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-f",
                        "rtp_mpegts", "rtp://127.0.0.1:PORT"}}),
       {255, 0, 0}},
      {"MPEG-2 TS of H.265 from GStreamer, blue", "MPEG-2 TS", "m=video PORT RTP/AVP 33\r\n",
       joined({gstreamer, {"pattern=blue", "!", "video/x-raw,width=320,height=240,framerate=25/1", "!", "x265enc",
                           "tune=zerolatency", "key-int-max=25", "!", "h265parse", "config-interval=-1", "!", "mpegtsmux", "!", "rtpmp2tpay",
                           "!"}, udp}),
       {0, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TTempDir dir;
    const int port = test::FreeRtpPort();
    const auto ported = [&](std::string text) {
      for (std::size_t at; (at = text.find("PORT")) != std::string::npos;) text.replace(at, 4, std::to_string(port));
      return text;
    };
    test::WriteBytes(dir / "cam.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=No Name\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
                                          ported(c.section));
    std::vector<std::string> sender;
    for (const std::string& arg : c.sender) sender.push_back(ported(arg));
    const auto [status, report] = CheckWhileSending(dir.Path(), port, (dir / "cam.sdp").string(), sender);
    ASSERT_TRUE(report.is_object()) << status;
    EXPECT_EQ(report["verdict"], "OK") << report.dump(1);
    EXPECT_EQ(report["payload"]["codec"], c.codec);
    EXPECT_EQ(report["payload"]["width"], 320);
    const auto& decoded = report["decoded"];
    EXPECT_GE(decoded["decoded"].get<int>(), 2) << decoded;
    EXPECT_EQ(decoded["decoded"], decoded["key_frames"]) << decoded;
    EXPECT_EQ(decoded["width"], 320);
    EXPECT_EQ(decoded["height"], 240);
    const auto image = ReadPng(dir / "snap.png");
    ASSERT_TRUE(image);
    EXPECT_NEAR(image->red, c.colour[0], 16);
    EXPECT_NEAR(image->green, c.colour[1], 16);
    EXPECT_NEAR(image->blue, c.colour[2], 16);
  }
}

// A PPS that names an SPS the stream never sends: sets with every key frame, key frames
// every second, the codec and size the file says; and ffmpeg decodes not one picture.
TEST(DecodeInterop, key_frames_no_decoder_reads_make_the_stream_not_decodable) {
  if (!Companion() || !Have("ffmpeg") || !Have("python3")) GTEST_SKIP() << "needs the companion, ffmpeg and python3";
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  const std::string clip = (dir / "clip.h264").string(), broken = (dir / "broken.h264").string();
  // The && runs the rewriting script only if the encoder succeeded, and a failure of either leaves
  // a non-zero status for the assertion.
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=320x240:rate=25 -t 4 "
                         "-c:v libx264 -preset ultrafast -g 25 -x264-params repeat-headers=1 -f h264 '" + clip + "' && '"
                         QUORVEL_SOURCE_DIR "/tests/interop/pps-names-sps' '" + clip + "' '" + broken + "' 1")
                            .c_str()),
            0);
  test::WriteBytes(dir / "cam.sdp", File(port, "H264"));
  const auto [status, report] =
      CheckWhileSending(dir.Path(), port, (dir / "cam.sdp").string(),
                        {QUORVEL_SOURCE_DIR "/tests/interop/send-annexb", broken, "h264", std::to_string(port), "96", "25",
                         "--every-parameter-set"});
  ASSERT_TRUE(report.is_object()) << status;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(report["verdict"], "NOT DECODABLE");
  // The SPS in the stream is still readable, so the size is reported and key frames are counted
  // although none of them decodes.
  EXPECT_EQ(report["payload"]["width"], 320);
  EXPECT_GE(report["payload"]["key_frames"].get<int>(), 2);
  EXPECT_EQ(report["decoded"]["decoded"], 0);
  // Exactly one problem: the decoder's verdict is the sole complaint, and the index 0 below is
  // valid.
  ASSERT_EQ(report["problems"].size(), 1u) << report["problems"];
  const std::string problem = report["problems"][0]["problem"];
  EXPECT_NE(problem.find("the decoder refused every key frame"), std::string::npos) << problem;
  // The 1 is the number handed to pps-names-sps above, so the report carries the decoder's own
  // reason and not just a count.
  EXPECT_NE(problem.find("sps_id 1 out of range"), std::string::npos) << problem;
  // With no picture decoded there is nothing to save, and no empty or partial file may be left
  // behind.
  EXPECT_FALSE(test::fs::exists(dir / "snap.png"));
}

// A camera that sends its sets once, before anyone listens: the learned file's sets
// decode its key frames; and learn's picture of it.
TEST(DecodeInterop, the_files_sets_decode_a_stream_that_never_repeats_its_own) {
  if (!Companion() || !Have("ffmpeg") || !Have("python3")) GTEST_SKIP() << "needs the companion, ffmpeg and python3";
  test::TTempDir dir;
  const int port = test::FreeRtpPort();
  const std::string clip = (dir / "clip.h265").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=320x240:rate=25 -t 4 "
                         "-c:v libx265 -preset ultrafast -x265-params keyint=25:log-level=error -f hevc '" + clip + "'")
                            .c_str()),
            0);
  const std::string send = QUORVEL_SOURCE_DIR "/tests/interop/send-annexb";
  // First pass: the clip is sent with its sets, and --parameter-sets makes learn keep them in
  // cam.sdp.
  const auto [learned, said] = test::LearnWhileSending(
      dir.Path(), port, "--port " + std::to_string(port) + " --name cam --parameter-sets --snapshot --directory '" + dir.Path().string() + "'",
      {send, clip, "h265", std::to_string(port), "96", "25"});
  ASSERT_EQ(learned, 0) << said;
  // sprop-sps is the H.265 format parameter that carries the SPS. Without it in the file, the
  // second pass would have no sets to decode with.
  ASSERT_NE(test::ReadBytes(dir / "cam.sdp").find("sprop-sps="), std::string::npos);
  // learn --snapshot: the picture beside the file.
  const auto picture = ReadPng(dir / "cam.png");
  ASSERT_TRUE(picture) << said;
  EXPECT_EQ(picture->width, 320);
  EXPECT_NE(said.find((dir / "cam.png").string()), std::string::npos) << said;
  // Second pass: the same clip without its sets, checked against the file learn wrote and not one
  // from File.
  const auto [status, report] = CheckWhileSending(dir.Path(), port, (dir / "cam.sdp").string(),
                                                  {send, clip, "h265", std::to_string(port), "96", "25", "--no-parameter-sets"});
  ASSERT_TRUE(report.is_object()) << status;
  // Proves that no SPS came over the wire, so the decoding below can only rest on those in the
  // file.
  EXPECT_EQ(report["payload"]["sps"], 0);
  EXPECT_EQ(report["verdict"], "OK") << report["problems"];
  EXPECT_GE(report["decoded"]["decoded"].get<int>(), 2) << report["decoded"];
  EXPECT_EQ(report["decoded"]["decoded"], report["decoded"]["key_frames"]);
}

}  // namespace
}  // namespace quorvel
