#include "formats/Mp2t.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::inspect {
namespace {

using TBytesVector = std::vector<std::uint8_t>;

// A transport packet of the PID, its payload after an adaptation field that stuffs it
// to 188 bytes.
TBytesVector Packet(std::uint16_t pid, bool start, int counter, const TBytesVector& payload, bool discontinuity = false) {
  TBytesVector p{0x47, static_cast<std::uint8_t>((start ? 0x40 : 0) | pid >> 8), static_cast<std::uint8_t>(pid),
                 static_cast<std::uint8_t>(0x30 | (counter & 15))};
  const std::size_t stuffing = 184 - payload.size() - 1;
  p.push_back(static_cast<std::uint8_t>(stuffing));
  if (stuffing > 0) p.push_back(discontinuity ? 0x80 : 0x00);
  p.resize(p.size() + (stuffing > 0 ? stuffing - 1 : 0), 0xFF);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// A section with its CRC (13818-1 annex B), after the pointer field.
TBytesVector Section(TBytesVector body) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t b : body) {
    crc ^= static_cast<std::uint32_t>(b) << 24;
    for (int i = 0; i < 8; ++i) crc = crc & 0x80000000 ? crc << 1 ^ 0x04C11DB7 : crc << 1;
  }
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(crc >> shift));
  body.insert(body.begin(), 0x00);
  return body;
}

// Program 1's PMT on PID 0x1000; its H.264 on 0x100 and AAC on 0x101.
const TBytesVector kPat = Section({0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00});
const TBytesVector kPmt = Section({0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00, 0x1B, 0xE1,
                                   0x00, 0xF0, 0x00, 0x0F, 0xE1, 0x01, 0xF0, 0x00});
// A PES of video with a PTS, its units an SPS of 320x240 and an IDR slice.
const TBytesVector kSps{0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x05, 0x07, 0xEC, 0x04, 0x40, 0x00, 0x00, 0x03, 0x00, 0x40,
                        0x00, 0x00, 0x0C, 0x83, 0xC5, 0x0A, 0xA8};
TBytesVector Pes(std::int64_t pts, bool key) {
  TBytesVector pes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05,
                   static_cast<std::uint8_t>(0x21 | (pts >> 29 & 0x0E)), static_cast<std::uint8_t>(pts >> 22),
                   static_cast<std::uint8_t>(pts >> 14 | 1), static_cast<std::uint8_t>(pts >> 7),
                   static_cast<std::uint8_t>(pts << 1 | 1)};
  if (key) {
    pes.insert(pes.end(), {0x00, 0x00, 0x00, 0x01});
    pes.insert(pes.end(), kSps.begin(), kSps.end());
  }
  pes.insert(pes.end(), {0x00, 0x00, 0x00, 0x01, static_cast<std::uint8_t>(key ? 0x65 : 0x41), 0x88, 0x84, 0x00});
  return pes;
}

TBytesVector Joined(std::initializer_list<TBytesVector> packets) {
  TBytesVector all;
  for (const auto& p : packets) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The tables, then frames a second apart: each PES handed on as the next begins, with
// its decode time; the size and key frames read from its units.
TEST(Mp2t, reads_the_programs_and_hands_on_the_first_programs_video) {
  TTransportStream ts;
  std::vector<std::pair<std::int64_t, TTsPicture>> frames;
  const TTransportStream::TSink sink = [&](const TTsAccessUnit& unit) {
    EXPECT_EQ(unit.stream.pid, 0x100);
    frames.emplace_back(unit.decodeTime.value_or(-1), ReadTsPicture(TsStreamType(unit.stream.type), unit.bytes));
  };
  EXPECT_EQ(ts.Add(Joined({Packet(0, true, 0, kPat), Packet(0x1000, true, 0, kPmt)}), 0.0, sink), TFit::Fits);
  ASSERT_EQ(ts.Programs().size(), 1u);
  EXPECT_EQ(ts.Programs()[0].number, 1);
  EXPECT_EQ(ts.Programs()[0].pmtPid, 0x1000);
  ASSERT_TRUE(ts.Video() && ts.Audio());
  EXPECT_EQ(TsStreamType(ts.Video()->type).codec, TVideoCodec::H264);
  EXPECT_EQ(ts.Audio()->pid, 0x101);
  for (int n = 0; n < 3; ++n)
    ts.Add(Joined({Packet(0, true, n + 1, kPat), Packet(0x1000, true, n + 1, kPmt), Packet(0x100, true, n, Pes(3600 * n, n != 1))}),
           0.04 * n, sink);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].first, 0);
  EXPECT_TRUE(frames[0].second.key);
  ASSERT_TRUE(frames[0].second.size);
  EXPECT_EQ(frames[0].second.size->width, 320);
  EXPECT_EQ(frames[0].second.size->height, 240);
  EXPECT_EQ(frames[1].first, 3600);
  EXPECT_FALSE(frames[1].second.key);
  const TTsHealth& h = ts.Health();
  EXPECT_EQ(h.continuityErrors + h.syncByteErrors + h.patErrors + h.pmtErrors + h.syncLosses, 0);
}

// What TR 101 290's first priority counts, one fault at a time, each from a stream that
// was sound; each count only rises.
TEST(Mp2t, counts_the_first_priority_indicators) {
  const auto sound = [](TTransportStream& ts) {
    for (int n = 0; n < 6; ++n) ts.Add(Joined({Packet(0, true, n, kPat), Packet(0x1000, true, n, kPmt)}), 0.1 * n);
  };
  TBytesVector noSync = Packet(0x100, false, 0, {1, 2, 3});
  noSync[0] = 0x48;
  TBytesVector marked = Packet(0x100, false, 0, {1, 2, 3});
  marked[1] |= 0x80;
  const struct {
    const char* what;
    std::vector<std::pair<TBytesVector, double>> then;
    std::int64_t TTsHealth::*count;
    std::int64_t expected;
  } cases[] = {
      {"a counter that skips one", {{Packet(0, true, 7, kPat), 0.6}}, &TTsHealth::continuityErrors, 1},
      {"a packet sent twice is no error", {{Packet(0, true, 5, kPat), 0.6}}, &TTsHealth::continuityErrors, 0},
      {"one sent three times", {{Packet(0, true, 5, kPat), 0.6}, {Packet(0, true, 5, kPat), 0.6}},
       &TTsHealth::continuityErrors, 1},
      {"a discontinuity the sender says", {{Packet(0, true, 9, kPat, true), 0.6}}, &TTsHealth::continuityErrors, 0},
      {"two sync bytes wrong in a row", {{Joined({noSync, noSync}), 0.6}}, &TTsHealth::syncLosses, 1},
      {"one sync byte wrong", {{noSync, 0.6}}, &TTsHealth::syncByteErrors, 1},
      {"a payload cut short", {{TBytesVector(100, 0x47), 0.6}}, &TTsHealth::syncByteErrors, 1},
      {"no PAT for a second, once however long", {{Packet(0x1000, true, 6, kPmt), 1.2}, {Packet(0x1000, true, 7, kPmt), 1.5}},
       &TTsHealth::patErrors, 1},
      {"another table on PID 0", {{Packet(0, true, 6, kPmt), 0.6}}, &TTsHealth::patErrors, 1},
      {"no PMT for a second", {{Packet(0, true, 6, kPat), 1.2}}, &TTsHealth::pmtErrors, 1},
      {"a packet marked in error", {{marked, 0.6}}, &TTsHealth::transportErrors, 1},
  };
  for (const auto& c : cases) {
    TTransportStream ts;
    sound(ts);
    for (const auto& [payload, at] : c.then) ts.Add(payload, at);
    EXPECT_EQ(ts.Health().*c.count, c.expected) << c.what;
  }
  // The continuity errors by PID.
  TTransportStream ts;
  sound(ts);
  ts.Add(Joined({Packet(0x1000, true, 9, kPmt), Packet(0x1000, true, 12, kPmt)}), 0.6);
  ASSERT_EQ(ts.Health().continuityByPid.size(), 1u);
  EXPECT_EQ(ts.Health().continuityByPid[0].pid, 0x1000);
  EXPECT_EQ(ts.Health().continuityByPid[0].errors, 2);
}

// A PES with a packet of it missing is never handed on; nor are tables whose CRC is
// wrong read, nor a section that claims more than a table has.
TEST(Mp2t, hands_on_no_broken_pes_and_reads_no_damaged_table) {
  TTransportStream ts;
  int handed = 0;
  const TTransportStream::TSink sink = [&](const TTsAccessUnit&) { ++handed; };
  ts.Add(Joined({Packet(0, true, 0, kPat), Packet(0x1000, true, 0, kPmt)}), 0, sink);
  TBytesVector pes = Pes(0, true);
  ts.Add(Packet(0x100, true, 0, pes), 0, sink);
  ts.Add(Packet(0x100, false, 2, {1, 2, 3}), 0, sink);  // the one of counter 1 lost
  ts.Add(Packet(0x100, true, 3, Pes(3600, false)), 0, sink);
  ts.Add(Packet(0x100, true, 4, Pes(7200, false)), 0, sink);
  EXPECT_EQ(handed, 1) << "the PES at 3600 alone";

  TBytesVector badCrc = kPat;
  badCrc.back() ^= 1;
  TBytesVector tooLong = kPat;
  tooLong[2] = 0xB7;  // a section_length of 1,800 bytes
  for (const TBytesVector& pat : {badCrc, tooLong}) {
    TTransportStream damaged;
    damaged.Add(Packet(0, true, 0, pat), 0);
    EXPECT_FALSE(damaged.HasPat());
    EXPECT_TRUE(damaged.Programs().empty());
  }
}

}  // namespace
}  // namespace quorvel::inspect
