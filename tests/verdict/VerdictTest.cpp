// The verdict a receiver meets, on crafted streams: parameter sets that came once,
// several streams on one port, floods before and among the real stream, key pictures
// without IDR, slices, odd timestamps, clusters of sets, loss, a listen too short;
// and what check reads from the descriptions other tools and people write.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "learn/Learn.h"
#include "verdict/StreamCheck.h"

namespace quorvel::inspect {
namespace {

using TBytesVector = std::vector<std::uint8_t>;

// x264's SPS and PPS for 320x240; another SPS for 640x480 (as ffmpeg sends it).
const TBytesVector kSps{0x67, 0x64, 0x00, 0x0D, 0xAC, 0xD9, 0x41, 0x41, 0xFB, 0x01, 0x10};
// The tests tell packets apart by their first byte or by comparing whole payloads with these
// constants, so a changed constant must stay distinct from the others.
const TBytesVector kPps{0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
const TBytesVector kIdr{0x65, 0x88, 0x80};   // an I slice, first in its picture
// 0x9A starts 1 00110: first macroblock 0 again, then slice type 5, a P slice.
const TBytesVector kP{0x41, 0x9A, 0x02, 0x40};  // a P slice
// An I slice that is not IDR (open GOP, intra refresh), and the SEI recovery point
// (payload type 6, two bytes) that makes its picture a start.
const TBytesVector kNonIdrI{0x41, 0x88, 0x80};
// After the SEI header 0x06 come the payload type, the size 2 and the two bytes 0x80 0x00. Their
// first bit, a 1, codes a recovery frame count of 0, so decoding may start at this very picture.
// The last 0x80 holds the trailing bits.
const TBytesVector kRecoverySei{0x06, 0x06, 0x02, 0x80, 0x00, 0x80};

// Packs several units into one RTP payload: the header 0x78 (type 24), then each unit behind its
// size in two bytes, high byte first. The two sets make 1 + 2 + 11 + 2 + 6 = 22 bytes. Tests below
// find the sets' packets by that leading 0x78.
TBytesVector StapA(const std::vector<TBytesVector>& units) {
  TBytesVector p{0x78};
  for (const auto& u : units) {
    p.push_back(static_cast<std::uint8_t>(u.size() >> 8));
    p.push_back(static_cast<std::uint8_t>(u.size()));
    p.insert(p.end(), u.begin(), u.end());
  }
  return p;
}

// One RTP packet before it is put into bytes, so that a test can still copy, drop or renumber it.
// The arrival time is in seconds and does not go into the datagram; it is handed to the
// observation beside it.
struct TPacketSpec {
  std::uint32_t ssrc;
  int payloadType;
  std::uint16_t sequence;
  std::uint32_t timestamp;
  TBytesVector payload;
  double at;
  std::uint16_t senderPort = 40000;
};

// Writes the fixed 12-byte RTP header, numbers high byte first, and the payload after it. 0x80 is
// version 2 without padding, extension or contributing sources. The payload type fills the second
// byte alone, so it must stay below 128: the top bit is the marker, left clear here.
TBytesVector Rtp(const TPacketSpec& p) {
  TBytesVector d{0x80, static_cast<std::uint8_t>(p.payloadType),
                 static_cast<std::uint8_t>(p.sequence >> 8), static_cast<std::uint8_t>(p.sequence),
                 static_cast<std::uint8_t>(p.timestamp >> 24), static_cast<std::uint8_t>(p.timestamp >> 16),
                 static_cast<std::uint8_t>(p.timestamp >> 8), static_cast<std::uint8_t>(p.timestamp),
                 static_cast<std::uint8_t>(p.ssrc >> 24), static_cast<std::uint8_t>(p.ssrc >> 16),
                 static_cast<std::uint8_t>(p.ssrc >> 8), static_cast<std::uint8_t>(p.ssrc)};
  d.insert(d.end(), p.payload.begin(), p.payload.end());
  return d;
}

// A camera: frames at the rate (timestamps at 90 kHz, offset by jitter ticks a frame
// when given), one packet a frame; a key frame every keyint frames, led by the sets
// when withSets says so for that key frame's number.
struct TCamera {
  std::uint32_t ssrc = 0x11111111;
  int payloadType = 96;
  double rate = 25;
  // With the defaults, 100 frames at 25 frames/s last 4 s and hold key frames 0, 25, 50 and 75.
  // Each of those adds a packet of sets, which makes 104 packets, a figure several expectations
  // below rest on.
  int frames = 100;
  int keyint = 25;
  // Gets the number of the key frame, not of the frame: frame 50 asks with 2.
  std::function<bool(int key)> withSets = [](int) { return true; };
  std::function<TBytesVector(int frame, bool key)> picture = [](int, bool key) { return key ? kIdr : kP; };
  // In 90 kHz ticks, added to the timestamp only; the arrival time stays on the even beat of the
  // rate.
  std::function<std::int64_t(int frame)> offset = [](int) { return 0; };
  double start = 0;
  std::uint16_t firstSequence = 1000;
  std::uint32_t firstTimestamp = 5000;
  std::uint16_t senderPort = 40000;
  TBytesVector sps = kSps;
};

// Turns a camera into its packets in sending order. The sets go ahead of their picture in a packet
// with its own sequence number but the same timestamp and arrival time, so both belong to one
// picture.
std::vector<TPacketSpec> Packets(const TCamera& c) {
  std::vector<TPacketSpec> packets;
  std::uint16_t sequence = c.firstSequence;
  for (int f = 0; f < c.frames; ++f) {
    const bool key = f % c.keyint == 0;
    // Worked out from the frame number each time, not summed up, so cut-off fractions do not pile
    // up: at 60000/1001 frames/s a frame is 1501.5 ticks. The sum is signed and 64 bits wide
    // because an offset may be negative; the cast then wraps it as RTP timestamps do.
    const auto timestamp =
        static_cast<std::uint32_t>(c.firstTimestamp + static_cast<std::int64_t>(f * 90000.0 / c.rate) + c.offset(f));
    const double at = c.start + f / c.rate;
    // The division turns the frame number into the key frame's number that withSets expects.
    if (key && c.withSets(f / c.keyint))
      packets.push_back({c.ssrc, c.payloadType, sequence++, timestamp, StapA({c.sps, kPps}), at, c.senderPort});
    packets.push_back({c.ssrc, c.payloadType, sequence++, timestamp, c.picture(f, key), at, c.senderPort});
  }
  return packets;
}

// Mixes two senders by arrival time. The sort must be stable: a key frame's sets and its picture
// arrive at the same instant, and a sort free to swap them would bring in reordering that the
// camera did not send. On a tie between the two lists, packets of the first come first.
std::vector<TPacketSpec> Merged(std::vector<TPacketSpec> a, const std::vector<TPacketSpec>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::stable_sort(a.begin(), a.end(), [](const auto& x, const auto& y) { return x.at < y.at; });
  return a;
}

TObservation Observe(const std::vector<TPacketSpec>& packets) {
  TObservation observed;
  for (const TPacketSpec& p : packets) observed.Add(Rtp(p), {0x7F000001, p.senderPort}, p.at);
  return observed;
}

// Puts a whole result into one string that tests search for fragments. The prefixes are added
// here, so a test that lists "problem" or "warning" as absent proves that the result holds none of
// that sort.
std::string Text(const TCheckResult& result) {
  std::string text;
  for (const std::string& line : result.report) text += line + "\n";
  for (const TProblem& problem : result.problems) text += "problem: " + Words(problem, TSaying::Check).Text() + "\n";
  for (const TProblem& warning : result.warnings) text += "warning: " + Words(warning, TSaying::Check).Text() + "\n";
  return text + result.verdictLine + "\n";
}

// The seconds are what check is told about the length of the listen; they are not taken from the
// arrivals. The default of 4 fits the default camera, and the default file describes that camera's
// payload type and codec.
TCheckResult Check(const std::vector<TPacketSpec>& packets, double seconds = 4, TDescription file = {5004, 96, "H264", "127.0.0.1", {}, {}, {}}) {
  return CheckStream(file, Observe(packets), {"0.0.0.0", seconds});
}

// Each case builds a stream, runs it through Check and searches the text for fragments that must
// be there and others that must not. Most streams are the default camera with one habit changed,
// so its 4 key frames, one a second, are the figures to compare with.
TEST(Verdict, of_streams_as_cameras_and_encoders_send_them) {
  TCamera setsOnce;
  setsOnce.withSets = [](int key) { return key == 0; };
  TCamera sliced;  // four slices a picture: x264 slices=4
  std::vector<TPacketSpec> slices;
  for (const TPacketSpec& p : Packets(sliced)) {
    // Only pictures are multiplied; the packets of sets stay single. The absent "key frames: 16"
    // is 4 slices times 4 key frames, the count that would come out if each slice were taken for a
    // picture.
    const int copies = p.payload == kIdr || p.payload == kP ? 4 : 1;
    for (int i = 0; i < copies; ++i) slices.push_back(p);
  }
  // The copies carry the sequence number of their original and would pass for duplicates, so the
  // whole list is numbered anew.
  for (std::size_t i = 0; i < slices.size(); ++i) slices[i].sequence = static_cast<std::uint16_t>(1000 + i);
  TCamera openGop;  // no IDR after the first: recovery points lead I slices
  openGop.picture = [](int f, bool key) {
    if (!key) return kP;
    if (f == 0) return kIdr;
    TBytesVector both = StapA({kRecoverySei, kNonIdrI});
    return both;
  };
  TCamera intraRefresh;  // x265 intra-refresh: no IDR after the first, the sets again before P pictures
  // The key flag is ignored, so at frames 25, 50 and 75 only the sets ahead of a plain P picture
  // mark a place to start.
  intraRefresh.picture = [](int f, bool) { return f == 0 ? kIdr : kP; };
  TCamera captureClock;  // frames stamped from a capture clock: a few ms of spread
  // The remainder lies between 0 and 540, so the offset lies between -270 and 270 ticks, 3 ms
  // either way against 3600 ticks a frame. The multiplication scatters it from frame to frame yet
  // gives the same values in each run: frame 0 gets -270, frame 1 gets 75.
  captureClock.offset = [](int f) { return static_cast<std::int64_t>((f * 7919) % 541) - 270; };
  TCamera tickOff;  // one packet a tick off its frame
  std::vector<TPacketSpec> offByOne = Packets(tickOff);
  // Packet 39 is the P picture of frame 37, as two packets of sets precede it. Its copy goes right
  // behind it and gets timestamp 138201 instead of 138200, which must not count as a frame of its
  // own.
  offByOne.insert(offByOne.begin() + 40, offByOne[39]);
  offByOne[40].timestamp += 1;
  for (std::size_t i = 0; i < offByOne.size(); ++i) offByOne[i].sequence = static_cast<std::uint16_t>(1000 + i);
  TCamera ntsc;
  ntsc.rate = 60000.0 / 1001;
  // 240 frames at 59.94 frames/s last about 4 s, and a key frame every 60 keeps the sets about a
  // second apart, as in the default camera.
  ntsc.frames = 240;
  ntsc.keyint = 60;
  TCamera clusters;  // the sets three times in each key frame, once a second
  std::vector<TPacketSpec> clustered;
  for (const TPacketSpec& p : Packets(clusters)) {
    // A payload starting with 0x78 is a packet of sets here. Three copies in a row must read as
    // one coming of the sets, or the interval would not be 1.0 s.
    const int copies = p.payload.front() == 0x78 ? 3 : 1;
    for (int i = 0; i < copies; ++i) clustered.push_back(p);
  }
  for (std::size_t i = 0; i < clustered.size(); ++i) clustered[i].sequence = static_cast<std::uint16_t>(1000 + i);
  const std::vector<TPacketSpec> healthy = Packets(TCamera{});
  // Takes out packets 7, 8 and 9 of every ten: 30 of 104, 28.8 %, shown as 29 %. The sequence
  // numbers are left as they are, since the holes in them are what shows the loss. The first and
  // the last packet stay, so each hole lies between packets that arrived.
  std::vector<TPacketSpec> lossy = healthy;
  for (std::size_t i = 0; i < lossy.size(); ++i)
    if (i % 10 >= 7 && i > 5) lossy[i].payload.clear();
  // Erased only after all are marked: erasing inside the loop would shift the positions that
  // choose the packets.
  std::erase_if(lossy, [](const TPacketSpec& p) { return p.payload.empty(); });

  const struct {
    const char* name;
    std::vector<TPacketSpec> packets;
    double seconds;
    std::vector<const char*> present, absent;
  } cases[] = {
      {"sets with every key frame", Packets(TCamera{}), 4,
       {"SPS 4, PPS 4 (every 1.0 s); key frames: 4", "320x240, 25.0 frames/s", "verdict: OK"}, {"problem"}},
      {"sets once, at the start", Packets(setsOnce), 4,
       {"key frames: 4", "problem: the parameter sets came 1 time and not with the last 3 key frames",
        "learn --parameter-sets"},
       {"verdict: OK"}},
      {"four slices a picture", slices, 4, {"key frames: 4", "verdict: OK"}, {"key frames: 16"}},
      {"open GOP: recovery points", Packets(openGop), 4,
       {"key frames: 4 (3 of them without IDR: recovery points, intra refresh)", "verdict: OK"}, {"problem"}},
      {"intra refresh: the sets before a P picture", Packets(intraRefresh), 4,
       {"key frames: 4 (3 of them without IDR", "verdict: OK"}, {"problem"}},
      {"a capture clock's spread", Packets(captureClock), 4, {", 25.0 frames/s"}, {}},
      {"a packet a tick off its frame", offByOne, 4, {", 25.0 frames/s"}, {}},
      {"59.94 frames/s", Packets(ntsc), 4, {", 59.94 frames/s"}, {}},
      {"the sets in clusters once a second", clustered, 4, {"(every 1.0 s)"}, {}},
      {"30 % lost", lossy, 4, {"problem: 29 % of the packets were lost (30 of 104)", ", 25.0 frames/s", "verdict: NOT DECODABLE"}, {}},
      {"a listen too short for a key frame", std::vector<TPacketSpec>(healthy.begin() + 3, healthy.begin() + 6), 0.1, {"no parameter sets arrived in 0.1 s: listen longer (--seconds 10)"}, {"make the sender"}},
  };
  // The last case holds just the P pictures of frames 2 to 4: no set and no key frame. Its advice
  // must be to listen longer, not to change the sender, of which 0.1 s says nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Text(Check(c.packets, c.seconds));
    for (const char* t : c.present) EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
    for (const char* t : c.absent) EXPECT_EQ(text.find(t), std::string::npos) << t << "\n" << text;
  }
}

// What a decoder made of the key frames proves the verdict or refutes it; a build
// without one keeps the inferred verdict and says so.
TEST(Verdict, the_decoders_refusal_makes_a_stream_not_decodable) {
  // Observed once and shared by the cases through pointers, so both observations must outlive the
  // table.
  const TObservation healthy = Observe(Packets(TCamera{}));
  TObservation setsOnce;
  {
    TCamera camera;
    camera.withSets = [](int key) { return key == 0; };
    setsOnce = Observe(Packets(camera));
  }
  const TDescription file{5004, 96, "H264", "127.0.0.1", {}, {}, {}};
  // Builds what a decoder would have reported. The entry is filed under the default camera's SSRC
  // and its codec, so it belongs to the stream being judged. A picture size is given only when at
  // least one picture was made, whatever size the caller passes.
  const auto decoded = [](std::int64_t offered, std::int64_t made, TPictureSize size, std::string refusal) {
    TDecoding decoding;
    // Sets this result apart from the empty TDecoding of the last case, which stands for a build
    // without a decoder.
    decoding.decoder = true;
    decoding.streams[{0x11111111, TVideoCodec::H264}] = {offered, made, made ? std::optional(size) : std::nullopt, std::move(refusal)};
    return decoding;
  };
  const struct {
    const char* name;
    const TObservation* observed;
    TDecoding decoding;
    std::vector<const char*> present, absent;
  } cases[] = {
      {"every key frame decoded", &healthy, decoded(4, 4, {320, 240}, ""),
       {"decoded: 4 of 4 key frames, 320x240\n", "verdict: OK"}, {"problem", "warning"}},
      {"every key frame refused", &healthy, decoded(4, 0, {}, "sps_id 1 out of range"),
       {"decoded: 0 of 4 key frames; the decoder said: sps_id 1 out of range\n",
        "problem: the decoder refused every key frame (4): sps_id 1 out of range: a receiver with this file shows "
        "nothing",
        "verdict: NOT DECODABLE (1 problem)"},
       {}},
      {"one refused of four", &healthy, decoded(4, 3, {320, 240}, "error while decoding MB 3 2"),
       {"decoded: 3 of 4 key frames, 320x240; the decoder said: error while decoding MB 3 2",
        "warning: the decoder refused 1 of 4 key frames", "verdict: OK"},
       {"problem"}},
      {"pictures of another size than the sets say", &healthy, decoded(4, 4, {640, 480}, ""),
       {"problem: the decoder's pictures are 640x480, the stream's parameter sets say 320x240"}, {"verdict: OK"}},
      // The inferred problem already says why: the refusal adds none.
      {"refused, and the sets came once", &setsOnce, decoded(4, 0, {}, "non-existing PPS 0 referenced"),
       {"the decoder said: non-existing PPS 0 referenced", "verdict: NOT DECODABLE (1 problem)"},
       {"problem: the decoder refused"}},
      {"no whole key frame", &healthy, decoded(0, 0, {}, ""), {"decoded: none: no IDR or IRAP picture arrived whole", "verdict: OK"}, {}},
      {"a build without a decoder", &healthy, TDecoding{}, {"not decoded: this build has no decoder\n", "verdict: OK"},
       {"\ndecoded:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument points into the case, which lives through the call.
    const TCheckResult result = CheckStream(file, *c.observed, {"0.0.0.0", 4}, std::nullopt, &c.decoding);
    const std::string text = Text(result);
    for (const char* t : c.present) EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
    for (const char* t : c.absent) EXPECT_EQ(text.find(t), std::string::npos) << t << "\n" << text;
  }
}

// The payload type in the file picks the stream to judge, though the other is as large and came
// first. Streams that overlap in time are a problem that names both; one that starts after another
// has ended is taken as the same sender restarted. Learn has no file to go by, so it must refuse a
// mixture unless a payload type singles out one stream.
TEST(Verdict, judges_the_stream_the_file_describes_and_names_the_others_on_its_port) {
  TCamera first, second, restarted;
  second.ssrc = 0x22222222;
  second.payloadType = 97;
  second.senderPort = 40002;
  // 13 ms into the first camera's 40 ms frames, so the packets of the two alternate throughout and
  // the streams count as simultaneous.
  second.start = 0.013;
  restarted.ssrc = 0x33333333;
  // The first camera's last packet arrives at 3.96 s, so the two do not overlap.
  restarted.start = 4.5;  // after the first has stopped
  const TDescription file97{5004, 97, "H264", "127.0.0.1", {}, {}, {}};
  const std::string both = Text(Check(Merged(Packets(first), Packets(second)), 4, file97));
  EXPECT_NE(both.find("stream SSRC 22222222"), std::string::npos) << "the stream of the file's payload type\n" << both;
  EXPECT_EQ(both.find("--payload-type"), std::string::npos) << both;
  // The judged stream is named first, the other after it.
  EXPECT_NE(both.find("problem: 2 streams arrive on port 5004 at once: SSRC 22222222 from 127.0.0.1:40002 "
                      "(payload type 97, H.264, 320x240, 104 packets), SSRC 11111111 from 127.0.0.1:40000"),
            std::string::npos)
      << both;
  const std::string afterRestart = Text(Check(Merged(Packets(first), Packets(restarted))));
  EXPECT_EQ(afterRestart.find("streams arrive"), std::string::npos) << "a sender restarted with a new SSRC\n" << afterRestart;
  EXPECT_NE(afterRestart.find("verdict: OK"), std::string::npos) << afterRestart;

  // learn describes one stream: of two, only the one a payload type asks for.
  const TObservation observed = Observe(Merged(Packets(first), Packets(second)));
  EXPECT_FALSE(Learn(observed, {}, 4).learned);
  const TLesson mixed = Learn(observed, {}, 4);
  // The assertion comes first because the next lines look into the problem; going on without one
  // would be undefined.
  ASSERT_TRUE(mixed.problem);
  EXPECT_EQ(mixed.problem->kind, TProblemKind::StreamsMixed);
  EXPECT_NE(Words(*mixed.problem, TSaying::Learn).Text().find("2 streams arrive at once"), std::string::npos);
  const TLesson asked = Learn(observed, {false, 97}, 4);
  ASSERT_TRUE(asked.learned);
  EXPECT_EQ(asked.learned->payloadType, 97);
  // Still another SSRC and port than the first camera; only the payload type is now the same.
  TCamera same = second;
  same.payloadType = 96;
  EXPECT_FALSE(Learn(Observe(Merged(Packets(first), Packets(same))), {false, 96}, 4).learned)
      << "the payload type does not tell two streams of 96 apart";
}

// Space-Saving: the stream that sends most stays followed, whichever comes first: 16
// forged SSRCs of 200 packets, and new forged ones all along, before or in the middle of
// a camera's 416 packets.
TEST(Verdict, a_flood_of_forged_ssrcs_before_or_among_the_stream_does_not_hide_it) {
  TCamera camera;
  // 400 frames with a key frame every 25 give 16 packets of sets, hence the 416 expected below,
  // spread over 16 s.
  camera.frames = 400;
  // The 16 heavy SSRCs take turns, a packet each per millisecond, and are done after 0.2 s. The
  // 300 light ones send one packet each, 50 ms apart, so for 15 s new SSRCs keep asking for a
  // place among the followed. The list is not in order of time; Merged sorts it.
  const auto flood = [](double start) {
    std::vector<TPacketSpec> forged;
    for (std::uint32_t f = 0; f < 16; ++f)
      for (std::uint16_t n = 0; n < 200; ++n) forged.push_back({0xF0000000 + f, 96, n, n * 3600u, kP, start + n * 0.001 + f * 1e-5});
    for (std::uint32_t f = 0; f < 300; ++f) forged.push_back({0xE0000000 + f, 96, 7, 0, kP, start + f * 0.05});
    return forged;
  };
  // The heavy flood is over by then: each of its SSRCs already has 200 packets when the camera
  // sends its first.
  camera.start = 0.5;
  const std::vector<TPacketSpec> floodFirst = Merged(flood(0), Packets(camera));
  camera.start = 0;
  // By 8 s the camera has sent 208 packets, 200 pictures and 8 of sets, barely more than the 200
  // each heavy SSRC is about to send.
  const std::vector<TPacketSpec> streamFirst = Merged(Packets(camera), flood(8));
  for (const std::vector<TPacketSpec>* packets : {&floodFirst, &streamFirst}) {
    const TObservation observed = Observe(*packets);
    std::uint32_t ssrc = 0;
    const TObservation::TSource* main = observed.MainSource(&ssrc);
    ASSERT_TRUE(main);
    EXPECT_EQ(ssrc, 0x11111111u);
    EXPECT_EQ(main->packets, 416) << "every packet of the stream, from its first";
    // The table must stay bounded although 317 SSRCs were seen.
    EXPECT_LE(observed.Sources(), TObservation::kMaxSources);
  }
}

TEST(Verdict, payloads_of_other_codecs_are_neither_h264_nor_h265) {
  // MPEG-4 Part 2 and H.263+ as ffmpeg packs them: start codes (00 00 01 ..) or the
  // RFC 4629 header (04 00), then data of any value.
  std::vector<TPacketSpec> mpeg4, random;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same bytes on every
  // platform and run, so a failure can be repeated. The byte is taken from bits 16 to 23 because
  // the lowest bits of such a generator repeat after a few steps.
  std::uint32_t x = 12345;
  const auto next = [&x] { return static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16); };
  for (std::uint16_t n = 0; n < 200; ++n) {
    // Four packets make a picture and share its timestamp; only the first of them begins with a
    // start code, the others with arbitrary data that may look like a unit header.
    TBytesVector data = n % 4 == 0 ? TBytesVector{0x00, 0x00, 0x01, 0xB6} : TBytesVector{};
    for (int i = 0; i < 60; ++i) data.push_back(next());
    mpeg4.push_back({0x44444444, 96, n, n / 4 * 3600u, data, n * 0.01});
    TBytesVector noise;
    for (int i = 0; i < 60; ++i) noise.push_back(next());
    random.push_back({0x44444444, 96, n, n / 4 * 3600u, noise, n * 0.01});
  }
  // The payloads are the default camera's own H.264, so only the payload type can lead to the
  // refusal.
  TCamera mpeg2;  // what reads as H.264 but comes with RFC 3551's MPEG video type
  mpeg2.payloadType = 32;
  const struct {
    const char* name;
    std::vector<TPacketSpec> packets;
    int payloadType;
    const char* problem;
  } cases[] = {
      {"MPEG-4 Part 2", mpeg4, 96, "the payload is neither H.264 (RFC 6184) nor H.265 (RFC 7798)"},
      {"bytes of any value", random, 96, "the payload is neither H.264"},
      {"static payload type 32", Packets(mpeg2), 32, "payload type 32 is MPEG-1 or MPEG-2 video (RFC 3551)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        Text(Check(c.packets, 4, {5004, c.payloadType, "H264", "127.0.0.1", {}, {}, {}}));
    EXPECT_NE(text.find("payload: neither H.264 nor H.265"), std::string::npos) << text;
    EXPECT_NE(text.find(c.problem), std::string::npos) << text;
    EXPECT_EQ(text.find("parameter sets"), std::string::npos) << "no blame on the sets\n" << text;
    // Learn must refuse the same packets for the same reason, or it would write a description that
    // check then rejects.
    const TLesson lesson = Learn(Observe(c.packets), {}, 4);
    EXPECT_FALSE(lesson.learned);
    ASSERT_TRUE(lesson.problem);
    EXPECT_NE(Words(*lesson.problem, TSaying::Learn).Text().find("neither H.264"), std::string::npos);
  }
}

TEST(Verdict, sets_that_differ_from_the_files_are_a_warning_when_they_come_again_in_band) {
  TCamera camera;
  // 640x480 (x264's): the camera's new size.
  camera.sps = {0x67, 0xF4, 0x00, 0x1E, 0x91, 0x96, 0x80, 0xA0, 0x3D, 0xB0, 0x11, 0x00, 0x00, 0x03,
                0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x0F, 0x16, 0x2E, 0xA0};
  // The file holds the 320x240 SPS and the same PPS the camera sends, so the SPS is the only
  // difference.
  const TDescription stale{5004, 96, "H264", "127.0.0.1", {}, {kSps}, {kPps}};
  const std::string again = Text(Check(Packets(camera), 4, stale));
  EXPECT_NE(again.find("warning: the stream's SPS differs from the file's; it comes in-band"), std::string::npos) << again;
  EXPECT_NE(again.find("640x480"), std::string::npos) << again;
  EXPECT_NE(again.find("verdict: OK"), std::string::npos) << again;
  // Now the new SPS comes with the first key frame alone. A receiver that joins later has just the
  // file's SPS to go by, so the same difference is a problem and no longer a warning.
  camera.withSets = [](int key) { return key == 0; };
  const std::string once = Text(Check(Packets(camera), 4, stale));
  EXPECT_NE(once.find("problem: the stream's SPS differs from the file's"), std::string::npos) << once;
}

// learn says which set is missing; the size shown is that of the SPS in use.
TEST(Verdict, learn_names_the_missing_set_and_the_size_is_the_last_sps) {
  // Each packet of sets is rebuilt with the SPS alone; the pictures stay, so the PPS is all that
  // is missing.
  std::vector<TPacketSpec> spsOnly = Packets(TCamera{});
  for (TPacketSpec& p : spsOnly)
    if (p.payload.front() == 0x78) p.payload = StapA({kSps});
  const TLesson lesson = Learn(Observe(spsOnly), {true}, 4);
  EXPECT_FALSE(lesson.learned);
  ASSERT_TRUE(lesson.problem);
  EXPECT_EQ(Words(*lesson.problem, TSaying::Learn).Text(), "no PPS arrived in 4 s: start or restart the sender while learn listens");
  TCamera bigger;
  bigger.sps = {0x67, 0xF4, 0x00, 0x1E, 0x91, 0x96, 0x80, 0xA0, 0x3D, 0xB0, 0x11, 0x00, 0x00, 0x03,
                0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x0F, 0x16, 0x2E, 0xA0};
  // Carries on where the default camera stops, under the same SSRC: 100 frames take 4 s, 104
  // packets lead from sequence 1000 to 1104, and 100 frames of 3600 ticks make 360000. The stream
  // thus changes its size without loss or restart, and the later SPS must win.
  bigger.start = 4;
  bigger.firstSequence = 1104;
  bigger.firstTimestamp = 5000 + 360000;
  const std::string text = Text(Check(Merged(Packets(TCamera{}), Packets(bigger)), 8));
  EXPECT_NE(text.find("payload: H.264, 640x480"), std::string::npos) << text;
}

TEST(Verdict, rtcp_alone_is_no_stream_and_interleaved_h264_is_named) {
  TObservation rtcp;
  // The second byte, 200, is the RTCP type of a sender report. Five such datagrams must not be
  // counted as a stream, nor reported as silence.
  for (int i = 0; i < 5; ++i) rtcp.Add(TBytesVector{0x80, 200, 0, 6, 1, 2, 3, 4, 0, 0, 0, 0}, {0x7F000001, 40001}, i);
  const TCheckResult none = CheckStream({5004, 96, "H264", "127.0.0.1", {}, {}, {}}, rtcp, {"0.0.0.0", 4});
  EXPECT_EQ(none.exitCode, 3);
  EXPECT_NE(Text(none).find("only RTCP arrived on port 5004"), std::string::npos) << Text(none);
  // STAP-B (25): a decoding order number, then the units as in STAP-A.
  TCamera interleaved;
  // After the header 0x79 come the order number 0x0001 and the size 0x0003, then the unit. The
  // size is fixed, so exactly three bytes go in: the whole of kIdr, the first three of kP.
  interleaved.picture = [](int, bool key) {
    const TBytesVector& unit = key ? kIdr : kP;
    return TBytesVector{0x79, 0x00, 0x01, 0x00, 0x03, unit[0], unit[1], unit[2]};
  };
  const std::string text = Text(Check(Packets(interleaved)));
  EXPECT_NE(text.find("payload: H.264 in interleaved mode (packetization-mode=2)"), std::string::npos) << text;
  EXPECT_NE(text.find("set the sender to packetization mode 1"), std::string::npos) << text;
}

TEST(ReadDescription, reads_the_files_other_tools_and_people_write) {
  // An SPS and a PPS in Base64, parted by a comma. Where the video's own fmtp line carries them,
  // one SPS is expected.
  const std::string sets = "Z2QADazZQUH7ARAAAAMAEAAAAwMg8UKZYA==,aOvjyyLA";
  const struct {
    const char* name;
    std::string text;
    const char* address;
    int port, payloadType;
    const char* encoding;
    std::size_t sps;
  } cases[] = {
      {"ffmpeg's -sdp_file",
       "v=0\nv=0\no=- 0 0 IN IP4 127.0.0.1\ns=No Name\nc=IN IP4 127.0.0.1\nt=0 0\na=tool:libavformat 59.27.100\n"
       "m=video 5004 RTP/AVP 96\nb=AS:200\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1; sprop-parameter-sets=" +
           sets + "; profile-level-id=64000D\n",
       "127.0.0.1", 5004, 96, "H264", 1},
      {"VLC's, a group with its TTL",
       "v=0\r\no=- 1 1 IN IP4 host\r\ns=Unnamed\r\ni=N/A\r\nc=IN IP4 239.255.12.42/255\r\nt=0 0\r\na=tool:vlc 3.0.18\r\n"
       "a=recvonly\r\na=type:broadcast\r\nm=video 5004 RTP/AVP 96\r\nb=RR:0\r\na=rtpmap:96 H264/90000\r\n"
       "a=fmtp:96 packetization-mode=1;profile-level-id=64000d;sprop-parameter-sets=" + sets + ";\r\n",
       "239.255.12.42", 5004, 96, "H264", 1},
      {"lower-case encoding name", "v=0\nc=IN IP4 10.0.0.5\nm=video 6000 RTP/AVP 97\na=rtpmap:97 h265/90000\n", "10.0.0.5",
       6000, 97, "H265", 0},
      {"the video's own c= line",
       "v=0\r\nc=IN IP4 10.0.0.5\r\nm=video 5004 RTP/AVP 96\r\nc=IN IP4 239.1.1.1/16\r\na=rtpmap:96 H264/90000\r\n",
       "239.1.1.1", 5004, 96, "H264", 0},
      {"audio first, with a group and a reused payload type",
       "v=0\r\nc=IN IP4 10.0.0.5\r\nm=audio 5006 RTP/AVP 96\r\nc=IN IP4 239.9.9.9/16\r\na=rtpmap:96 opus/48000/2\r\n"
       "a=fmtp:96 sprop-parameter-sets=" + sets + "\r\nm=video 5004 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
       "m=audio 5008 RTP/AVP 96\r\na=rtpmap:96 PCMA/8000\r\n",
       "10.0.0.5", 5004, 96, "H264", 0},
      {"CR alone ends each line", "v=0\rc=IN IP4 10.0.0.7\rm=video 5010 RTP/AVP 98\ra=rtpmap:98 H264/90000\r", "10.0.0.7",
       5010, 98, "H264", 0},
      // RFC 8866 5.7: an IPv6 group's /N is a number of addresses, never a TTL.
      {"ffmpeg's IPv6 group", "v=0\r\no=- 0 0 IN IP6 fd00::2\r\ns=No Name\r\nc=IN IP6 ff15::101/3\r\nt=0 0\r\n"
       "m=video 5004 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", "ff15::101", 5004, 96, "H264", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    const auto d = ReadDescription(c.text, reason);
    ASSERT_TRUE(d) << reason;
    EXPECT_EQ(d->address, c.address);
    EXPECT_EQ(d->port, c.port);
    EXPECT_EQ(d->payloadType, c.payloadType);
    EXPECT_EQ(d->encoding, c.encoding);
    EXPECT_EQ(d->sps.size(), c.sps);
  }
  // The reason is matched by a fragment. The first text passes the limit because its m= line comes
  // on top of kMaxDescriptionBytes letters.
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } refused[] = {
      {"more than a description can be", "m=video 5004 RTP/AVP 96\r\n" + std::string(kMaxDescriptionBytes, 'a'),
       "larger than 1 MiB"},
      {"a long bad m= line", "m=video x RTP/AVP 96 " + std::string(100000, 'z') + "\r\n", "zzz...\""},
      {"no video", "v=0\r\nm=audio 5004 RTP/AVP 0\r\n", "it has no m=video line"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    std::string reason;
    EXPECT_FALSE(ReadDescription(r.text, reason));
    EXPECT_NE(reason.find(r.reason), std::string::npos) << reason;
    // The bad line has over 100000 characters; the message may quote only its beginning, which the
    // "..." before the closing quote confirms.
    EXPECT_LT(reason.size(), 200u);
  }
}

}  // namespace
}  // namespace quorvel::inspect

namespace quorvel::inspect {
namespace {

// Each kind has a name of its own, which JSON and metrics carry, and words in each
// command's mouth; watch's never ask for a longer listen or a listening learn.
TEST(Problem, every_kind_has_its_own_name_and_each_commands_words) {
  // Holds views, not copies, so the names KindName returns must outlive the loop.
  std::vector<std::string_view> names;
  // Walks the numbers from 0 to kLastProblemKind, so the kinds must be numbered without holes and
  // that constant must name the last of them; a kind beyond it would go untested.
  for (int k = 0; k <= static_cast<int>(kLastProblemKind); ++k) {
    // The short listen is set on purpose: it invites the advice to listen longer, which watch must
    // leave out even then.
    const TProblem problem{.kind = static_cast<TProblemKind>(k), .port = 5004, .seconds = 1, .shortListen = true};
    const std::string_view name = KindName(problem.kind);
    SCOPED_TRACE(std::string(name));
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << "twice";
    names.push_back(name);
    for (const TSaying saying : {TSaying::Check, TSaying::Learn, TSaying::Watch}) {
      const TWords words = Words(problem, saying);
      EXPECT_FALSE(words.what.empty());
      EXPECT_FALSE(words.fix.empty());
      if (saying == TSaying::Watch) {
        EXPECT_EQ(words.fix.find("--seconds"), std::string::npos) << words.fix;
        EXPECT_EQ(words.fix.find("while learn listens"), std::string::npos) << words.fix;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::inspect

namespace quorvel::inspect {
namespace {

// RTCP on the stream's own port (RFC 5761): check says what the sender says, and that
// it said goodbye, as a warning; the packets' figures stay the packets'.
TEST(Verdict, rtcp_on_the_streams_port_is_the_senders_word_and_a_goodbye_a_warning) {
  // The RTCP is added to a healthy stream of 104 packets, so whatever changes in the text comes
  // from it.
  TObservation observed = Observe(Packets(TCamera{}));
  // Appends 32 bits, high byte first, as RTCP wants them.
  const auto word = [](std::vector<std::uint8_t>& d, std::uint32_t v) {
    for (int i = 24; i >= 0; i -= 8) d.push_back(static_cast<std::uint8_t>(v >> i));
  };
  // An SR claiming far more than arrived, its CNAME, and its BYE with a reason.
  std::vector<std::uint8_t> rtcp;
  rtcp.reserve(64);
  const auto bytes = [&](std::initializer_list<std::uint8_t> list) {
    for (const std::uint8_t b : list) rtcp.push_back(b);
  };
  // The length field counts 32-bit words after the first: 6 here, the values that follow. They are
  // the SSRC, two words of NTP time, the RTP timestamp, the packets and the bytes sent.
  bytes({0x80, 200, 0, 6});
  for (const std::uint32_t v : {0x11111111u, 0xE1000000u, 0u, 5000u, 1000000u, 9000000u}) word(rtcp, v);
  // One source, 3 more words: the SSRC, then item 1 (CNAME) of 4 letters, with two zeros that end
  // the list and fill the word.
  bytes({0x81, 202, 0, 3});
  word(rtcp, 0x11111111);
  bytes({1, 4, 'h', 'a', 'l', 'l', 0, 0});
  // The same length: the SSRC, then the reason behind its own length of 4, filled up with three
  // zeros to a whole word.
  bytes({0x81, 203, 0, 3});
  word(rtcp, 0x11111111);
  bytes({4, 'd', 'o', 'n', 'e', 0, 0, 0});
  // All three reports go in as one datagram from the camera's own address and port, after its last
  // packet at 3.96 s.
  observed.Add(rtcp, {0x7F000001, 40000}, 4.5);
  const TCheckResult result = CheckStream({5004, 96, "H264", "127.0.0.1", {}, {}, {}}, observed, {"0.0.0.0", 5});
  const std::string text = Text(result);
  EXPECT_NE(text.find("RTCP: CNAME hall; 1 sender report (1000000 packets, 9000000 bytes sent); goodbye: done\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("warning: the sender said goodbye (RTCP BYE): done"), std::string::npos) << text;
  EXPECT_NE(text.find("verdict: OK"), std::string::npos) << text;
  ASSERT_TRUE(result.stream);
  // The report claims 1000000 packets; the stream's figure must still be the 104 that arrived.
  EXPECT_EQ(result.stream->packets, Observe(Packets(TCamera{})).MainSource()->packets) << "the packets', not the report's";
}

}  // namespace
}  // namespace quorvel::inspect
