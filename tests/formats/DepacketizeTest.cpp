// Access units rebuilt from crafted RTP payloads as a receiver rebuilds them: whole,
// led by their sets, or never handed on when a packet or fragment is missing.

#include <gtest/gtest.h>

#include <vector>

#include "formats/Depacketize.h"

namespace quorvel::inspect {
namespace {

using TUnit = std::vector<std::uint8_t>;

// H.264: SPS, PPS, an IDR slice and a P slice; H.265: VPS, SPS, PPS, an IDR slice.
const TUnit kSps{0x67, 0x64, 0x00, 0x0D}, kPps{0x68, 0xEB, 0xE3}, kIdr{0x65, 0x88, 0x80, 0x10, 0x20, 0x30, 0x40},
    kSlice{0x41, 0x9A, 0x02};
const TUnit kVps265{0x40, 0x01, 0x0C}, kSps265{0x42, 0x01, 0x01}, kPps265{0x44, 0x01, 0xC0},
    kIdr265{0x26, 0x01, 0xAF, 0x10, 0x20, 0x30};

TUnit AnnexB(std::initializer_list<TUnit> units) {
  TUnit bytes;
  for (const TUnit& u : units) {
    bytes.insert(bytes.end(), {0, 0, 0, 1});
    bytes.insert(bytes.end(), u.begin(), u.end());
  }
  return bytes;
}

TUnit Aggregate(bool h265, std::initializer_list<TUnit> units) {
  TUnit payload = h265 ? TUnit{0x60, 0x01} : TUnit{0x78};
  for (const TUnit& u : units) {
    payload.push_back(static_cast<std::uint8_t>(u.size() >> 8));
    payload.push_back(static_cast<std::uint8_t>(u.size()));
    payload.insert(payload.end(), u.begin(), u.end());
  }
  return payload;
}

// The unit in fragments of this many bytes of its content.
std::vector<TUnit> Fragments(bool h265, const TUnit& unit, std::size_t size) {
  std::vector<TUnit> fragments;
  const std::size_t header = h265 ? 2 : 1;
  for (std::size_t at = header; at < unit.size(); at += size) {
    const bool start = at == header, end = at + size >= unit.size();
    const std::uint8_t flags = static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0));
    TUnit f = h265 ? TUnit{static_cast<std::uint8_t>((unit[0] & 0x81) | (49 << 1)), unit[1],
                           static_cast<std::uint8_t>(flags | ((unit[0] >> 1) & 0x3F))}
                   : TUnit{static_cast<std::uint8_t>((unit[0] & 0xE0) | 28), static_cast<std::uint8_t>(flags | (unit[0] & 0x1F))};
    f.insert(f.end(), unit.begin() + static_cast<long>(at), unit.begin() + static_cast<long>(std::min(unit.size(), at + size)));
    fragments.push_back(f);
  }
  return fragments;
}

struct TPacket {
  TUnit payload;
  std::uint32_t timestamp = 0;
  bool marker = false;
  bool lost = false;
};

struct TRebuilt {
  std::vector<TUnit> units;
  std::vector<bool> keys;
  TDepacketizerCounts counts;
};

TRebuilt Rebuild(TVideoCodec codec, const std::vector<TPacket>& packets, const TParameterSets& sps = {},
                 const TParameterSets& pps = {}) {
  TRebuilt rebuilt;
  TDepacketizer depacketizer(
      codec,
      [&](const TAccessUnit& unit) {
        rebuilt.units.emplace_back(unit.bytes.begin(), unit.bytes.end());
        rebuilt.keys.push_back(unit.keyFrame);
      },
      {}, sps, pps);
  std::uint16_t sequence = 65530;  // through the wrap
  for (const TPacket& p : packets) {
    if (!p.lost) depacketizer.Add(sequence, p.timestamp, p.marker, p.payload);
    ++sequence;
  }
  depacketizer.Flush();
  rebuilt.counts = depacketizer.Counts();
  return rebuilt;
}

TEST(Depacketize, rebuilds_access_units_of_both_payload_formats) {
  const auto idr = Fragments(false, kIdr, 2);
  ASSERT_EQ(idr.size(), 3u);
  const auto idr265 = Fragments(true, kIdr265, 2);
  ASSERT_EQ(idr265.size(), 2u);
  const struct {
    const char* what;
    TVideoCodec codec;
    std::vector<TPacket> packets;
    std::vector<TUnit> units;
    std::int64_t incomplete;
  } cases[] = {
      {"STAP-A of the sets, an IDR in three FU-A fragments, then a single P slice",
       TVideoCodec::H264,
       {{Aggregate(false, {kSps, kPps}), 0}, {idr[0], 0}, {idr[1], 0}, {idr[2], 0, true}, {kSlice, 3600, true}},
       {AnnexB({kSps, kPps, kIdr}), AnnexB({kSlice})},
       0},
      {"no marker bit: the next timestamp ends a unit",
       TVideoCodec::H264,
       {{kSlice, 0}, {kSlice, 3600}, {kSlice, 7200}},
       {AnnexB({kSlice}), AnnexB({kSlice}), AnnexB({kSlice})},
       0},
      {"a middle fragment lost: that unit is never handed on, the next is",
       TVideoCodec::H264,
       {{Aggregate(false, {kSps, kPps}), 0}, {idr[0], 0}, {idr[1], 0, false, true}, {idr[2], 0, true}, {kSlice, 3600, true}},
       {AnnexB({kSlice})},
       1},
      {"the last packet of a unit lost with its marker: the next timestamp ends it, incomplete",
       TVideoCodec::H264,
       {{kSlice, 0}, {kSlice, 0, true, true}, {kSlice, 3600, true}},
       {},
       2},
      {"a fragment without its start",
       TVideoCodec::H264,
       {{idr[1], 0}, {idr[2], 0, true}},
       {},
       1},
      {"H.265: an aggregation of VPS, SPS and PPS, an IDR in two fragments",
       TVideoCodec::H265,
       {{Aggregate(true, {kVps265, kSps265, kPps265}), 0}, {idr265[0], 0}, {idr265[1], 0, true}},
       {AnnexB({kVps265, kSps265, kPps265, kIdr265})},
       0},
      {"aggregated lengths past the end",
       TVideoCodec::H264,
       {{{0x78, 0x00, 0x09, 0x67, 0x64}, 0, true}},
       {},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TRebuilt rebuilt = Rebuild(c.codec, c.packets);
    EXPECT_EQ(rebuilt.units, c.units);
    EXPECT_EQ(rebuilt.counts.incomplete, c.incomplete);
  }
}

TEST(Depacketize, a_key_frame_without_its_sets_is_led_by_those_known) {
  const std::vector<TPacket> stream{{kIdr, 0, true}, {kSlice, 3600, true}};
  // The file's sets, for a sender that never sends them.
  const TRebuilt fromFile = Rebuild(TVideoCodec::H264, stream, {kSps}, {kPps});
  ASSERT_EQ(fromFile.units.size(), 2u);
  EXPECT_EQ(fromFile.units[0], AnnexB({kSps, kPps, kIdr}));
  EXPECT_EQ(fromFile.keys, (std::vector<bool>{true, false}));
  // Sets that came in-band once lead each later key frame.
  const TRebuilt inBand = Rebuild(TVideoCodec::H264, {{Aggregate(false, {kSps, kPps}), 0, true}, {kIdr, 3600, true}});
  ASSERT_EQ(inBand.units.size(), 2u);
  EXPECT_EQ(inBand.units[1], AnnexB({kSps, kPps, kIdr}));
}

TEST(Depacketize, a_picture_heard_from_its_middle_is_not_whole_and_other_pictures_can_be_passed_over) {
  // The second slice of a picture (first_mb_in_slice 1) as the first packet heard: its
  // picture began before; the next is whole.
  const TUnit secondSlice{0x41, 0x40, 0x02};
  const TRebuilt joined = Rebuild(TVideoCodec::H264, {{secondSlice, 0, true}, {kSlice, 3600, true}});
  EXPECT_EQ(joined.units, std::vector<TUnit>{AnnexB({kSlice})});
  EXPECT_EQ(joined.counts.incomplete, 1);
  // Only key frames: the P pictures are counted, not gathered; the sets of the first key
  // frame lead the next, which came without them.
  const auto idr = Fragments(false, kIdr, 2);
  std::vector<TUnit> handed;
  TDepacketizer keys(TVideoCodec::H264, [&](const TAccessUnit& unit) { handed.emplace_back(unit.bytes.begin(), unit.bytes.end()); });
  keys.KeyFramesOnly();
  const std::vector<TPacket> stream{{Aggregate(false, {kSps, kPps}), 0}, {kIdr, 0, true}, {kSlice, 3600, true},
                                    {Fragments(false, {0x41, 0x9A, 0x02, 0x03, 0x04}, 2)[0], 7200},
                                    {Fragments(false, {0x41, 0x9A, 0x02, 0x03, 0x04}, 2)[1], 7200, true},
                                    {idr[0], 10800}, {idr[1], 10800}, {idr[2], 10800, true}};
  std::uint16_t sequence = 0;
  for (const TPacket& p : stream) keys.Add(sequence++, p.timestamp, p.marker, p.payload);
  EXPECT_EQ(handed, (std::vector<TUnit>{AnnexB({kSps, kPps, kIdr}), AnnexB({kSps, kPps, kIdr})}));
  EXPECT_EQ(keys.Counts().complete, 4);
  EXPECT_EQ(keys.Counts().keyFrames, 2);
  // Measured only, then gathered: a switch within a unit takes effect at the next one,
  // so that no unit is half gathered (the fuzz target once read past one so).
  handed.clear();
  TDepacketizer measured(TVideoCodec::H264, [&](const TAccessUnit& unit) { handed.emplace_back(unit.bytes.begin(), unit.bytes.end()); });
  measured.Gather(false);
  measured.Add(0, 0, false, idr[0]);
  measured.Gather(true);
  measured.Add(1, 0, false, idr[1]);
  measured.Add(2, 0, true, idr[2]);
  measured.Add(3, 3600, false, idr[0]);
  measured.Add(4, 3600, false, idr[1]);
  measured.Add(5, 3600, true, idr[2]);
  EXPECT_EQ(measured.Counts().complete, 2);
  EXPECT_EQ(measured.Counts().keyFrames, 2);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], AnnexB({kIdr}));
}

TEST(Depacketize, refuses_what_it_cannot_rebuild_and_bounds_what_it_holds) {
  // RFC 6184's interleaved mode (STAP-B), and H.265's PACI.
  EXPECT_EQ(Rebuild(TVideoCodec::H264, {{{0x79, 0x00, 0x00}, 0, true}}).counts.unsupported, 1);
  EXPECT_EQ(Rebuild(TVideoCodec::H265, {{{0x64, 0x01, 0x00}, 0, true}}).counts.unsupported, 1);
  // One timestamp of 9 MiB of fragments, never a marker: counted and dropped, and the
  // unit under way never grows past the bound.
  std::vector<std::size_t> handed;
  TDepacketizer depacketizer(TVideoCodec::H264, [&](const TAccessUnit& unit) { handed.push_back(unit.bytes.size()); });
  TUnit fragment(1400, 0x55);
  fragment[0] = 0x7C;
  fragment[1] = 0x85;  // FU-A, start, IDR
  depacketizer.Add(0, 0, false, fragment);
  fragment[1] = 0x05;
  std::uint16_t sequence = 1;
  for (std::size_t bytes = 0; bytes < (9u << 20); bytes += fragment.size()) depacketizer.Add(sequence++, 0, false, fragment);
  depacketizer.Add(sequence++, 3600, true, kSlice);
  EXPECT_EQ(depacketizer.Counts().oversized, 1);
  EXPECT_EQ(handed, std::vector<std::size_t>{4 + kSlice.size()}) << "only the unit after it";
}

}  // namespace
}  // namespace quorvel::inspect
