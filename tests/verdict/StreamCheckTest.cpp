// What check makes of the packets of one stream: its figures across wraps, jumps and
// restarts, its frame rate from timestamps in any order, and the codec when the two
// payload formats overlap.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "verdict/StreamCheck.h"

namespace quorvel::inspect {
namespace {

using TPacket = std::vector<std::uint8_t>;

struct TSent {
  std::uint16_t sequence;
  std::uint32_t timestamp;
  TPacket payload;
};

TPacket Rtp(const TSent& s) {
  TPacket p{0x80, 96,
            static_cast<std::uint8_t>(s.sequence >> 8), static_cast<std::uint8_t>(s.sequence),
            static_cast<std::uint8_t>(s.timestamp >> 24), static_cast<std::uint8_t>(s.timestamp >> 16),
            static_cast<std::uint8_t>(s.timestamp >> 8), static_cast<std::uint8_t>(s.timestamp),
            0x12, 0x34, 0x56, 0x78};
  p.insert(p.end(), s.payload.begin(), s.payload.end());
  return p;
}

// Arrivals 10 ms apart unless the test gives them.
std::string Report(const std::vector<TSent>& packets, const std::string& encoding = "H264",
                   const std::vector<double>& arrivals = {}, std::optional<std::uint64_t> droppedHere = {}) {
  TObservation observed;
  double at = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const TPacket datagram = Rtp(packets[i]);
    observed.Add(datagram, {0x7F000001, 40000}, i < arrivals.size() ? arrivals[i] : at += 0.01);
  }
  const TCheckResult result = CheckStream({5004, 96, encoding, "127.0.0.1", {}, {}, {}}, observed, {"127.0.0.1", 4, droppedHere});
  std::string text;
  for (const std::string& line : result.report) text += line + "\n";
  for (const TProblem& problem : result.problems) text += "problem: " + Words(problem, TSaying::Check).Text() + "\n";
  return text + result.verdictLine + "\n";
}

// An H.264 P slice: a single NAL unit that no H.265 header reading accepts.
const TPacket kSlice{0x41, 0x9A, 0x02};

// Sequence numbers from first, one packet each, one frame per packet at 25 frames/s.
std::vector<TSent> Sequential(std::uint16_t first, int count, std::uint32_t timestamp = 0) {
  std::vector<TSent> packets;
  for (int i = 0; i < count; ++i)
    packets.push_back({static_cast<std::uint16_t>(first + i), timestamp + 3600u * static_cast<std::uint32_t>(i), kSlice});
  return packets;
}

std::vector<TSent> operator+(std::vector<TSent> a, const std::vector<TSent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(StreamCheck, counts_loss_and_reordering_across_wraps_jumps_and_restarts) {
  std::vector<TSent> gaps = Sequential(0, 100);
  gaps.erase(gaps.begin() + 40, gaps.begin() + 50);
  std::swap(gaps[10], gaps[11]);
  std::vector<TSent> restartWithLoss = Sequential(1000, 50) + Sequential(40000, 50, 900000);
  restartWithLoss.erase(restartWithLoss.begin() + 70, restartWithLoss.begin() + 72);
  const struct {
    const char* name;
    std::vector<TSent> packets;
    const char* figures;
  } cases[] = {
      {"in order across the 16-bit wrap", Sequential(65500, 100), "100 packets, 0 lost, 0 out of order"},
      {"ten lost, two swapped", gaps, "90 packets, 10 lost, 1 out of order"},
      {"a sender restarting with the same SSRC", Sequential(1000, 50) + Sequential(40000, 50, 900000),
       "100 packets, 0 lost, 0 out of order"},
      {"the new run's own loss", restartWithLoss, "98 packets, 2 lost, 0 out of order"},
      {"one stray packet far away", Sequential(0, 50) + Sequential(40000, 1) + Sequential(50, 50), "101 packets, 0 lost, 0 out of order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = Report(c.packets);
    EXPECT_NE(report.find(c.figures), std::string::npos) << report;
  }
  // What this machine dropped is no loss of the sender's: said apart, where the system
  // says it; the socket's count may include other SSRCs' packets.
  const struct {
    std::optional<std::uint64_t> droppedHere;
    const char* line;  // nullptr: no line of loss beyond the SSRC's
  } drops[] = {
      {std::nullopt, "lost: 10, on the way or dropped here: this system does not say how many datagrams it dropped\n"},
      {0, nullptr},
      {4, "lost on the way: 6; dropped here, receive buffer full: 4: raise net.core.rmem_max\n"},
      // The socket's count whole: a burst it dropped may read as a restart, not as loss.
      {25, "lost on the way: 0; dropped here, receive buffer full: 25: raise net.core.rmem_max\n"},
  };
  for (const auto& d : drops) {
    SCOPED_TRACE(d.droppedHere ? std::to_string(*d.droppedHere) : "not said");
    const std::string report = Report(gaps, "H264", {}, d.droppedHere);
    EXPECT_NE(report.find("90 packets, 10 lost"), std::string::npos) << report;
    if (d.line) EXPECT_NE(report.find(d.line), std::string::npos) << report;
    else EXPECT_EQ(report.find("lost on the way:"), std::string::npos) << report;
  }
}

// Jitter, the longest silence and duplicates, as an RTP analyser gives them.
TEST(StreamCheck, arrival_figures_of_paced_bursty_and_duplicated_streams) {
  std::vector<double> paced, bursts, pause;
  for (int i = 0; i < 100; ++i) paced.push_back(i * 0.04);
  // Four packets a frame, 10 ms apart, then the next frame 40 ms after the first.
  std::vector<TSent> fourPerFrame;
  for (std::uint16_t i = 0; i < 100; ++i) {
    fourPerFrame.push_back({i, static_cast<std::uint32_t>(i / 4 * 3600), kSlice});
    bursts.push_back(i / 4 * 0.04 + i % 4 * 0.01);
  }
  for (int i = 0; i < 100; ++i) pause.push_back(i * 0.04 + (i >= 50 ? 0.5 : 0));
  std::vector<TSent> duplicated = Sequential(0, 100);
  duplicated.insert(duplicated.begin() + 30, duplicated[29]);  // the same packet again, at once
  duplicated.insert(duplicated.begin() + 60, duplicated[40]);  // and one much later
  const struct {
    const char* name;
    std::vector<TSent> packets;
    std::vector<double> arrivals;
    const char* figures;
  } cases[] = {
      {"paced as its timestamps", Sequential(0, 100), paced, "arrival: jitter 0.0 ms, largest gap 40 ms, 0 duplicates"},
      {"paced, with half a second of silence", Sequential(0, 100), pause, "largest gap 540 ms"},
      {"duplicates are neither loss nor reordering", duplicated, {}, "2 duplicates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = Report(c.packets, "H264", c.arrivals);
    EXPECT_NE(report.find(c.figures), std::string::npos) << report;
  }
  EXPECT_NE(Report(duplicated).find("102 packets, 0 lost, 0 out of order"), std::string::npos)
      << "two of them again: no loss and no reordering\n" << Report(duplicated);
  // Bursts spread over 30 ms of each 40 ms frame: jitter of the order of that spread.
  const std::string report = Report(fourPerFrame, "H264", bursts);
  const double jitter = std::stod(report.substr(report.find("jitter ") + 7));
  EXPECT_GT(jitter, 5.0) << report;
  EXPECT_LT(jitter, 30.0) << report;
}

TEST(StreamCheck, frame_rate_from_timestamps_in_any_order) {
  constexpr std::uint32_t kFrame = 3600;  // 25 frames/s at 90 kHz
  const auto at = [](std::initializer_list<std::int64_t> frames, std::int64_t offset = 0) {
    std::vector<TSent> packets;
    std::uint16_t sequence = 0;
    for (const std::int64_t f : frames) packets.push_back({sequence++, static_cast<std::uint32_t>(offset + f * kFrame), kSlice});
    return packets;
  };
  std::vector<TSent> twoPerFrame;
  for (std::uint16_t i = 0; i < 50; ++i) twoPerFrame.push_back({i, i / 2 * kFrame, kSlice});
  const struct {
    const char* name;
    std::vector<TSent> packets;
  } cases[] = {
      {"two packets a frame", twoPerFrame},
      // The first timestamp follows a 2^32 wrap; frames from before the wrap come later.
      {"the first after a wrap, earlier ones late", at({0, -2, -1, 1, 2, 3, 4, 5, 6, 7}, 1800)},
      {"B-frames: presentation order is not sending order", at({0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11})},
      {"a late packet of the frame before", at({0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 6})},
      {"a sender restarting with the same SSRC", Sequential(1000, 25, 5000) + Sequential(40000, 25, 123456789)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = Report(c.packets);
    EXPECT_NE(report.find(", 25.0 frames/s"), std::string::npos) << report;
  }
}

// ffmpeg's libx265 without B-frames and with its parameter sets out of band: the IDR
// picture in fragmentation units (0x62 0x01), then TRAIL_R pictures (0x02 0x01). Each
// also reads as a valid H.264 unit of type 2, a data partition no sender uses.
const std::vector<TSent> kH265WithoutBFrames{
    {1, 0, {0x62, 0x01, 0x93, 0xAF, 0x10}},     {2, 0, {0x62, 0x01, 0x13, 0x20, 0x30}},
    {3, 0, {0x62, 0x01, 0x53, 0x40}},           {4, 3600, {0x02, 0x01, 0xD0, 0x11}},
    {5, 7200, {0x62, 0x01, 0x81, 0xD0, 0x22}},  {6, 7200, {0x62, 0x01, 0x41, 0x33}},
    {7, 10800, {0x02, 0x01, 0xD0, 0x44}},
};
// An H.264 stream of SEI units (0x06: user data of 192 bytes, then the trailing bits),
// which also read as H.265 TSA_N slices (0x06 0x05) of picture parameter set 0 (0xC0).
TPacket FitsBothUnit() {
  TPacket unit{0x06, 0x05, 0xC0};
  unit.resize(3 + 191, 0x11);
  unit.push_back(0x80);
  return unit;
}
const std::vector<TSent> kFitsBoth{{1, 0, FitsBothUnit()}, {2, 3600, FitsBothUnit()}};
// H.264 in FU-A fragments (0x7C) and a STAP-A (0x78) of SPS and PPS.
const std::vector<TSent> kH264{
    {1, 0, {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xCE}},
    {2, 0, {0x7C, 0x85, 0x88, 0x80}},
    {3, 0, {0x7C, 0x45, 0x21}},
    {4, 3600, {0x41, 0x9A, 0x02}},
};

TEST(StreamCheck, codec_from_packets_that_only_one_codec_would_send) {
  const struct {
    const char* name;
    const std::vector<TSent>& packets;
    const char* fileCodec;
    std::vector<const char*> present, absent;
  } cases[] = {
      {"H.265 without B-frames, file says H265", kH265WithoutBFrames, "H265",
       {"payload: H.265", "key frames: 1"}, {"--codec", "no key frame"}},
      {"H.265 without B-frames, file says H264", kH265WithoutBFrames, "H264",
       {"problem: packets carry H.265, the file says H264: write the file with --codec H265"}, {}},
      {"H.264 fragmented and aggregated, file says H265", kH264, "H265",
       {"payload: H.264", "SPS 1, PPS 1; key frames: 1", "write the file with --codec H264"}, {}},
      {"fits both, file says H264", kFitsBoth, "H264",
       {"payload: H.264 (as the file says: its packets fit H.264 and H.265 alike)"}, {"--codec"}},
      {"fits both, file names no codec", kFitsBoth, "",
       {"payload: H.264 or H.265", "problem: the packets fit H.264 and H.265 alike"}, {"packets carry"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = Report(c.packets, c.fileCodec);
    for (const char* text : c.present) EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
    for (const char* text : c.absent) EXPECT_EQ(report.find(text), std::string::npos) << text << "\n" << report;
  }
}

}  // namespace
}  // namespace quorvel::inspect
