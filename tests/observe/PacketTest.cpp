// RTP headers, NAL units in H.264 and H.265 payloads and SPS picture sizes, from small
// hand-made packets and parameter sets that x264 and x265 wrote.

#include <gtest/gtest.h>

#include <vector>

#include "formats/Nal.h"
#include "packet/Rtp.h"

namespace quorvel::inspect {
namespace {

using TPacket = std::vector<std::uint8_t>;

// Version 2, payload type 96, sequence 0x1234, timestamp 0x01020304, SSRC 0xAABBCCDD.
TPacket Rtp(std::uint8_t first, std::initializer_list<std::uint8_t> tail) {
  TPacket p{first, 0x80 | 96, 0x12, 0x34, 1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD};
  for (const std::uint8_t b : tail) p.push_back(b);
  return p;
}

TEST(ParseRtp, reads_the_header_and_refuses_lengths_past_the_end) {
  const struct {
    const char* name;
    TPacket packet;
    bool valid;
    std::size_t payload;
  } cases[] = {
      {"plain, marker set", Rtp(0x80, {0x65, 1, 2}), true, 3},
      {"shorter than a header", {0x80, 96, 0, 1, 0, 0, 0}, false, 0},
      {"version 1", Rtp(0x40, {0x65}), false, 0},
      {"one CSRC", Rtp(0x81, {9, 9, 9, 9, 0x65}), true, 1},
      {"two CSRCs, one arrived", Rtp(0x82, {9, 9, 9, 9}), false, 0},
      {"extension of one word", Rtp(0x90, {0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 0x65, 1}), true, 2},
      {"extension longer than the packet", Rtp(0x90, {0xBE, 0xDE, 0, 9, 7, 7}), false, 0},
      {"padding of two", Rtp(0xA0, {0x65, 1, 0, 2}), true, 2},
      {"padding of zero", Rtp(0xA0, {0x65, 0}), false, 0},
      {"padding past the payload", Rtp(0xA0, {0x65, 9}), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packet = ParseRtp(c.packet);
    ASSERT_EQ(packet.has_value(), c.valid);
    if (!packet) continue;
    EXPECT_TRUE(packet->marker);
    EXPECT_EQ(packet->payloadType, 96);
    EXPECT_EQ(packet->sequence, 0x1234);
    EXPECT_EQ(packet->timestamp, 0x01020304u);
    EXPECT_EQ(packet->ssrc, 0xAABBCCDDu);
    EXPECT_EQ(packet->payload.size(), c.payload);
  }
}

std::vector<int> Types(TVideoCodec codec, const TPacket& payload, bool& valid) {
  std::vector<int> types;
  valid = ForEachNalUnit(codec, payload, [&](const TNalUnit& unit) { types.push_back(unit.type); });
  return types;
}

TEST(ForEachNalUnit, finds_units_in_single_aggregated_and_fragmented_payloads) {
  const struct {
    const char* name;
    TVideoCodec codec;
    TPacket payload;
    bool valid;
    std::vector<int> types;
  } cases[] = {
      {"H.264 IDR", TVideoCodec::H264, {0x65, 0x88}, true, {5}},
      {"H.264 STAP-A: SPS and PPS", TVideoCodec::H264, {0x18, 0, 2, 0x67, 0x42, 0, 2, 0x68, 0xCE}, true, {7, 8}},
      {"H.264 STAP-A, a length past the end", TVideoCodec::H264, {0x18, 0, 2, 0x67, 0x42, 0, 9, 0x68}, false, {7}},
      {"H.264 FU-A start of an IDR", TVideoCodec::H264, {0x7C, 0x85, 0x88}, true, {5}},
      {"H.264 FU-A middle: no new unit", TVideoCodec::H264, {0x7C, 0x05, 0x88}, true, {}},
      {"H.264 forbidden bit", TVideoCodec::H264, {0xE5, 0x88}, false, {}},
      {"H.264 FU-A start and end at once", TVideoCodec::H264, {0x7C, 0xC5}, false, {}},
      {"H.265 VPS", TVideoCodec::H265, {0x40, 0x01, 0x0C}, true, {32}},
      {"H.265 AP: SPS and PPS", TVideoCodec::H265, {0x60, 0x01, 0, 3, 0x42, 0x01, 1, 0, 2, 0x44, 0x01}, true, {33, 34}},
      {"H.265 AP, a unit shorter than its header", TVideoCodec::H265, {0x60, 0x01, 0, 1, 0x42}, false, {}},
      {"H.265 FU start of an IDR", TVideoCodec::H265, {0x62, 0x01, 0x93, 0xAF}, true, {19}},
      {"H.265 temporal id 0 is not H.265", TVideoCodec::H265, {0x40, 0x00, 0x0C}, false, {}},
      {"an H.264 SPS read as H.265", TVideoCodec::H265, {0x67, 0x42, 0x00}, false, {}},
      {"empty", TVideoCodec::H265, {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool valid = false;
    EXPECT_EQ(Types(c.codec, c.payload, valid), c.types);
    EXPECT_EQ(valid, c.valid);
  }
}

TEST(PictureSize, reads_the_cropped_size_from_sequence_parameter_sets) {
  // 330 x 250 is not a whole number of blocks: both encoders crop.
  const TPacket h264High{0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x50, 0x87, 0x92, 0x4c, 0x04, 0x40,
                         0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0c, 0x83, 0xc5, 0x0a, 0x65, 0x80};
  const TPacket h265Main{0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00,
                         0x03, 0x00, 0x3c, 0xa0, 0x0a, 0x88, 0x04, 0x07, 0x24, 0x99, 0x65, 0x66, 0x92, 0x4c, 0xaf,
                         0x01, 0x68, 0x08, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x40};
  const TPacket h265Rext444{0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9e, 0x08, 0x00, 0x00, 0x03, 0x00,
                            0x00, 0x3c, 0x90, 0x01, 0x51, 0x00, 0x80, 0xe7, 0x9f, 0x2c, 0xac, 0xd2, 0x49, 0x95, 0xe0,
                            0x2d, 0xc0, 0x80, 0x80, 0x01, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x19, 0x08};
  for (const auto& [codec, sps] : {std::pair{TVideoCodec::H264, h264High}, std::pair{TVideoCodec::H265, h265Main},
                                   std::pair{TVideoCodec::H265, h265Rext444}}) {
    const auto size = PictureSize(codec, sps);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 330);
    EXPECT_EQ(size->height, 250);
    // Cut short, a set never reads past its end (the sanitizer build watches) and,
    // cut before its sizes, gives none.
    for (std::size_t cut = 0; cut < sps.size(); ++cut) PictureSize(codec, std::span(sps).first(cut));
    EXPECT_FALSE(PictureSize(codec, std::span(sps).first(6)));
  }
}

}  // namespace
}  // namespace quorvel::inspect

#include "observe/Observation.h"
#include "packet/Rtcp.h"

namespace quorvel::inspect {
namespace {

using TDatagram = std::vector<std::uint8_t>;

void Put32(TDatagram& d, std::uint32_t v) {
  for (int i = 24; i >= 0; i -= 8) d.push_back(static_cast<std::uint8_t>(v >> i));
}
// One RTCP packet: its header (count, type, length) before the body, padded to words.
TDatagram Packet(int count, int type, TDatagram body) {
  while (body.size() % 4) body.push_back(0);
  const std::size_t words = body.size() / 4;
  TDatagram d;
  d.reserve(4 + body.size());
  for (const std::size_t b : {std::size_t{0x80} | static_cast<std::size_t>(count), static_cast<std::size_t>(type), words >> 8, words})
    d.push_back(static_cast<std::uint8_t>(b));
  d.insert(d.end(), body.begin(), body.end());
  return d;
}
TDatagram SenderReport(std::uint32_t ssrc, std::uint64_t ntp, std::uint32_t rtp, std::uint32_t packets, std::uint32_t octets) {
  TDatagram body;
  for (const std::uint32_t v : {ssrc, static_cast<std::uint32_t>(ntp >> 32), static_cast<std::uint32_t>(ntp), rtp, packets, octets})
    Put32(body, v);
  return Packet(0, 200, body);
}
TDatagram Cname(std::uint32_t ssrc, const std::string& name) {
  TDatagram body;
  Put32(body, ssrc);
  body.push_back(1);
  body.push_back(static_cast<std::uint8_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  body.push_back(0);
  return Packet(1, 202, body);
}
TDatagram Bye(std::uint32_t ssrc, const std::string& reason) {
  TDatagram body;
  Put32(body, ssrc);
  if (!reason.empty()) {
    body.push_back(static_cast<std::uint8_t>(reason.size()));
    body.insert(body.end(), reason.begin(), reason.end());
  }
  return Packet(1, 203, body);
}
TDatagram Joined(std::initializer_list<TDatagram> packets) {
  TDatagram d;
  for (const TDatagram& p : packets) d.insert(d.end(), p.begin(), p.end());
  return d;
}

TEST(ParseRtcp, reads_reports_names_and_goodbyes_and_refuses_what_breaks_the_rules) {
  const TDatagram compound = Joined({SenderReport(0x51C0FFEE, 0xE1234567'80000000, 90000, 250, 312500),
                                     Cname(0x51C0FFEE, "hall@cam.example"), Bye(0x51C0FFEE, "camera shut down")});
  const auto rtcp = ParseRtcp(compound);
  ASSERT_TRUE(rtcp);
  ASSERT_EQ(rtcp->reports.size(), 1u);
  EXPECT_EQ(rtcp->reports[0].ssrc, 0x51C0FFEEu);
  EXPECT_EQ(rtcp->reports[0].ntp, 0xE1234567'80000000u);
  EXPECT_EQ(rtcp->reports[0].rtpTimestamp, 90000u);
  EXPECT_EQ(rtcp->reports[0].packets, 250u);
  EXPECT_EQ(rtcp->reports[0].octets, 312500u);
  ASSERT_EQ(rtcp->names.size(), 1u);
  EXPECT_EQ(rtcp->names[0].second, "hall@cam.example");
  ASSERT_TRUE(rtcp->bye);
  EXPECT_EQ(rtcp->bye->reason, "camera shut down");
  EXPECT_TRUE(ParseRtcp(Joined({Packet(0, 201, {1, 2, 3, 4}), Bye(7, "")})).has_value()) << "an empty RR, a bye without reason";

  TDatagram version1 = compound;
  version1[0] = 0x40;
  TDatagram truncated(compound.begin(), compound.end() - 3);
  TDatagram longName = Joined({Packet(0, 201, {1, 2, 3, 4}), Cname(7, "cam")});
  longName[longName.size() - 7] = 200;  // the item's length, past the chunk
  TDatagram paddedFirst = Joined({Packet(0, 201, {1, 2, 3, 4}), Bye(7, "")});
  paddedFirst[0] |= 0x20;
  TDatagram badPadding = Joined({Packet(0, 201, {1, 2, 3, 4}), Packet(0, 204, {0, 0, 0, 9})});
  badPadding[8] |= 0x20;  // the last packet pads 9 bytes of its 4
  const struct {
    const char* what;
    TDatagram datagram;
  } refused[] = {{"version 1", version1},
                 {"cut short", truncated},
                 {"a compound packet that begins with its SDES", Joined({Cname(7, "cam"), SenderReport(7, 0, 0, 0, 0)})},
                 {"an item longer than its packet", longName},
                 {"padding in the first packet", paddedFirst},
                 {"padding longer than the packet", badPadding},
                 {"a length word alone", {0x80, 0xC8}}};
  for (const auto& r : refused) EXPECT_FALSE(ParseRtcp(r.datagram)) << r.what;
}

TEST(Observation, keeps_what_rtcp_says_apart_from_what_the_packets_show) {
  TObservation observed;
  // Two reports 10 s apart on the wall clock; the stream's clock 100 ppm fast.
  const std::uint64_t second = std::uint64_t{1} << 32;
  observed.Add(SenderReport(0x51C0FFEE, 0xE1000000 * second, 1000, 10, 12000), {0x7F000001, 5005}, 0);
  observed.Add(Joined({SenderReport(0x51C0FFEE, (0xE1000000 + 10) * second, 1000 + 900090, 260, 312000),
                       Cname(0x51C0FFEE, "hall")}),
               {0x7F000001, 5005}, 10);
  // A forged report claims millions sent, and a truncated one is refused.
  observed.Add(SenderReport(0xBAD, 0, 0, 4000000, 4000000), {0x0A000001, 5005}, 11);
  observed.Add(TDatagram{0x80, 0xC8, 0x00, 0x06, 1, 2, 3, 4}, {0x0A000001, 5005}, 12);
  ASSERT_EQ(observed.Said().count(0x51C0FFEE), 1u);
  const TObservation::TSaid& said = observed.Said().at(0x51C0FFEE);
  EXPECT_EQ(said.reports, 2);
  EXPECT_EQ(said.last->packets, 260u);
  EXPECT_EQ(said.cname, "hall");
  ASSERT_TRUE(said.ClockPpm(90000));
  EXPECT_FALSE(said.ClockPpm(std::nullopt)) << "a clock not known is held against nothing";
  EXPECT_NEAR(*said.ClockPpm(90000), 100.0, 0.5);
  EXPECT_EQ(observed.RtcpRefused(), 1);
  EXPECT_EQ(observed.Rtcp(), 4);
  EXPECT_TRUE(observed.AllSources().empty()) << "no RTP stream made of reports";

  observed.Add(Joined({Packet(0, 201, {0x51, 0xC0, 0xFF, 0xEE}), Bye(0x51C0FFEE, "shutting down")}), {0x7F000001, 5005}, 20);
  EXPECT_TRUE(observed.Said().at(0x51C0FFEE).bye);
  EXPECT_EQ(observed.Said().at(0x51C0FFEE).byeReason, "shutting down");
  EXPECT_EQ(observed.Said().at(0x51C0FFEE).byeAt, 20);
}

TEST(Observation, holds_the_senders_count_against_what_arrived_between_its_reports) {
  const auto rtp = [](std::uint16_t sequence) {
    TDatagram d{0x80, 0x60, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence), 0, 0, 0, 0,
                0x51, 0xC0, 0xFF, 0xEE, 0x41, 0x9A};
    d[7] = static_cast<std::uint8_t>(sequence / 3);  // a frame of three packets
    return d;
  };
  const TSender camera{0x7F000001, 5004};
  TObservation observed;
  // A report before its packets has nothing to be held against.
  observed.AddBeside(SenderReport(0x51C0FFEE, 0, 0, 4000000, 0), camera, 0);
  double at = 0;
  for (std::uint16_t n = 0; n < 10; ++n) observed.Add(rtp(n), camera, at += 0.01);
  // At 10 sent. Then 20 to 29 lost on the way, 50 to 54 never sent (an encoder that
  // skips numbers), and at the end 95 sent: 85 since, of which 75 arrived.
  observed.AddBeside(SenderReport(0x51C0FFEE, 0, 0, 10, 0), camera, at);
  for (std::uint16_t n = 10; n < 100; ++n)
    if ((n < 20 || n >= 30) && (n < 50 || n >= 55)) observed.Add(rtp(n), camera, at += 0.01);
  observed.AddBeside(Joined({SenderReport(0x51C0FFEE, 0, 0, 95, 0), Cname(0x51C0FFEE, "hall")}), camera, at);
  // What is not RTCP on that port is nobody's.
  observed.AddBeside(rtp(100), camera, at);

  const TObservation::TSaid& said = observed.Said().at(0x51C0FFEE);
  ASSERT_TRUE(said.Between());
  EXPECT_EQ(said.Between()->sent, 85);
  EXPECT_EQ(said.Between()->arrived, 75);
  EXPECT_EQ(said.Between()->LostOnTheWay(), 10);
  EXPECT_EQ(said.Between()->NeverSent(), 5);
  EXPECT_EQ(said.cname, "hall");
  EXPECT_EQ(observed.RtcpBeside(), 3);
  EXPECT_EQ(observed.Datagrams(), 85) << "the port above counts none of the stream's datagrams";
  EXPECT_EQ(observed.MainSource()->Lost(), 15) << "the packets' own figure";

  // A forged report, or a sender whose count started again, moves no figure of the
  // packets', and a count that went back is no loss.
  // A report that counts packets still on their way (sent before it left, arriving
  // after it) makes no loss where no number is missing.
  TObservation whole;
  for (std::uint16_t n = 0; n < 50; ++n) {
    if (n == 20) whole.AddBeside(SenderReport(0x51C0FFEE, 0, 0, 20, 0), camera, 0);
    whole.Add(rtp(n), camera, n * 0.01);
  }
  whole.AddBeside(SenderReport(0x51C0FFEE, 0, 0, 54, 0), camera, 1);
  ASSERT_TRUE(whole.Said().at(0x51C0FFEE).Between());
  EXPECT_EQ(whole.Said().at(0x51C0FFEE).Between()->LostOnTheWay(), 0);
  EXPECT_EQ(whole.Said().at(0x51C0FFEE).Between()->NeverSent(), 0);
  observed.AddBeside(SenderReport(0x51C0FFEE, 0, 0, 3, 0), camera, at);
  EXPECT_FALSE(observed.Said().at(0x51C0FFEE).Between());
  EXPECT_EQ(observed.MainSource()->Lost(), 15);
  EXPECT_EQ(observed.MainSource()->packets, 85);
}

TEST(Observation, unwraps_the_clock_of_reports_over_hours) {
  // An exact clock reported every 5 s: its timestamps wrap the 32 bits within the hours.
  const struct {
    int clock;
    double hours;
  } cases[] = {{90000, 7.0}, {48000, 12.4}, {8000, 30.0}};
  const std::uint64_t second = std::uint64_t{1} << 32;
  for (const auto& c : cases) {
    TObservation observed;
    std::uint32_t timestamp = 0xF0000000u;
    for (int report = 0; report * 5.0 <= c.hours * 3600; ++report, timestamp += static_cast<std::uint32_t>(c.clock * 5))
      observed.Add(SenderReport(7, (0xE1000000u + report * 5ull) * second, timestamp, 0, 0), {0x7F000001, 5005},
                   report * 5.0);
    const auto ppm = observed.Said().at(7).ClockPpm(c.clock);
    ASSERT_TRUE(ppm) << c.clock;
    EXPECT_NEAR(*ppm, 0.0, 0.01) << c.clock << " Hz after " << c.hours << " h";
  }
}

TEST(Observation, believes_rtcp_of_a_stream_only_from_its_own_address) {
  const auto rtp = [](std::uint16_t sequence) {
    return TDatagram{0x80, 0x60, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence), 0, 0, 0, 0,
                     0x51, 0xC0, 0xFF, 0xEE, 0x41, 0x9A};
  };
  const TSender camera{0x7F000001, 5004}, cameraRtcp{0x7F000001, 5005}, other{0x0A000009, 5005};
  TObservation observed;
  // Before its RTP, another address spoke of the camera's SSRC: not the camera's word.
  observed.AddBeside(Joined({SenderReport(0x51C0FFEE, 0, 0, 9, 0), Cname(0x51C0FFEE, "forged")}), other, 0);
  for (std::uint16_t n = 0; n < 20; ++n) observed.Add(rtp(n), camera, n * 0.04);
  EXPECT_FALSE(observed.Said().contains(0x51C0FFEE));
  observed.AddBeside(Joined({SenderReport(0x51C0FFEE, 0, 0, 20, 0), Cname(0x51C0FFEE, "hall")}), cameraRtcp, 1);

  // A goodbye from another address ends nothing; made-up SSRCs, however many and from
  // whichever address, push out none of what the camera said.
  observed.AddBeside(Joined({Packet(0, 201, {0, 0, 0, 1}), Bye(0x51C0FFEE, "forged")}), other, 2);
  for (const TSender from : {other, cameraRtcp}) {
    TDatagram chunks;
    for (std::uint32_t ssrc = 1; ssrc <= 31; ++ssrc) {
      Put32(chunks, from.address.V4() + ssrc);
      chunks.insert(chunks.end(), {1, 1, 'x', 0});
    }
    observed.AddBeside(Joined({Packet(0, 201, {0, 0, 0, 1}), Packet(31, 202, chunks)}), from, 3);
  }
  ASSERT_TRUE(observed.Said().contains(0x51C0FFEE));
  const TObservation::TSaid& said = observed.Said().at(0x51C0FFEE);
  EXPECT_EQ(said.cname, "hall");
  EXPECT_EQ(said.reports, 1);
  EXPECT_EQ(said.last->packets, 20u);
  EXPECT_FALSE(said.bye);
  EXPECT_LE(observed.Said().size(), TObservation::kMaxSources);

  // Its own goodbye, from its own address, counts.
  observed.Add(Joined({Packet(0, 201, {0x51, 0xC0, 0xFF, 0xEE}), Bye(0x51C0FFEE, "done")}), camera, 4);
  EXPECT_TRUE(observed.Said().at(0x51C0FFEE).bye);
}

}  // namespace
}  // namespace quorvel::inspect

namespace quorvel::inspect {
namespace {

// Payloads of no format here on a dynamic type, as MPEG-4 video's: most begin a frame
// with its start code (00 00 01 B6), the rest go on with bytes that could be anything.
// VP9's descriptor reads on all of them, and its frame header's first bits on a quarter
// of those, so a format that sends a frame at a time is shown only once a key frame's
// signature came. Bytes of a fixed seed.
TEST(Observation, shows_no_frame_format_of_bytes_without_a_key_frame) {
  TObservation observed;
  std::uint32_t state = 12345;
  const auto next = [&] { return static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16); };
  for (int n = 0; n < 500; ++n) {
    std::vector<std::uint8_t> p{0x80, static_cast<std::uint8_t>(96 | (n % 4 == 3 ? 0x80 : 0)),
                                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0, 0,
                                static_cast<std::uint8_t>(n / 4 >> 8), static_cast<std::uint8_t>(n / 4), 1, 2, 3, 4};
    if (n % 5 != 4) p.insert(p.end(), {0x00, 0x00, 0x01, 0xB6});
    for (int i = 0; i < 200; ++i) p.push_back(next());
    observed.Add(p, {0x7F000001, 4000}, n * 0.01);
  }
  const TObservation::TSource* source = observed.MainSource();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->ShownVideo(), std::nullopt);
  EXPECT_GT(source->frameViews[*FrameVideoIndex(TVideoCodec::Vp9)].frames, 0) << "what read as frames' starts";
}

}  // namespace
}  // namespace quorvel::inspect
