/*
 * Reads the RTP payload header of each Motion JPEG packet and turns a frame's gathered scan bytes
 * into a complete JPEG file image. ReadJpeg parses one payload into a header whose tables and scan
 * are views of that payload. TJpegFrames::Add checks each header against the bytes gathered so far
 * and appends its scan, and End closes the frame through JpegPicture, which writes the markers and
 * tables around the scan. The first packet's header is kept for the whole frame, since it supplies
 * the size, type and tables. ReadJpegVideo and JpegWords look at a single payload and keep no
 * state.
 */
#include "Jpeg.h"

#include <algorithm>
#include <array>

#include "Depacketize.h"

namespace quorvel::inspect {
namespace {

// RFC 2435, appendix A: the tables of ITU T.81 K.1, in zigzag order, that Q scales.
constexpr std::array<std::uint8_t, 64> kLuma{
    16, 11, 12, 14, 12, 10,  16, 14,  13,  14,  18,  17,  16,  19,  24,  40,  26,  24,  22,  22,  24, 49,
    35, 37, 29, 40, 58, 51,  61, 60,  57,  51,  56,  55,  64,  72,  92,  78,  64,  68,  87,  69,  55, 56,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
constexpr std::array<std::uint8_t, 64> kChroma{
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// ITU T.81 K.3: the Huffman tables RFC 2435 assumes, as a DHT segment writes them: the
// count of codes of each length 1..16, then the symbols.
struct THuffman {
  // Class 0 is DC and 1 is AC; id 0 serves luma and 1 both chroma components, as the SOS segment
  // selects them.
  int tableClass, id;
  // The counts must add up to symbols.size(), since a decoder takes that sum as the number of
  // symbols to read: 12 for the DC tables, 162 for the AC ones.
  std::array<std::uint8_t, 16> counts;
  std::vector<std::uint8_t> symbols;
};
const THuffman kHuffman[] = {
    {0, 0, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {1, 0, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
     {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
      0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
      0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
      0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65,
      0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
      0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9,
      0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
      0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
      0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
    {0, 1, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {1, 1, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
     {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
      0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16,
      0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39,
      0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
      0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86,
      0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
      0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
      0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9,
      0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
};

// RFC 2435, appendix A: a table scaled by Q as the IJG's library scales it.
std::array<std::uint8_t, 64> Scaled(const std::array<std::uint8_t, 64>& table, int q) {
  const int factor = std::clamp(q, 1, 99);
  // Q 50 gives 100, the tables unchanged; Q 25 gives 200, twice as coarse, and Q 75 gives 50,
  // half.
  const int scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
  std::array<std::uint8_t, 64> out{};
  // Adding 50 rounds to nearest. Luma's 16 at Q 75 becomes (16 * 50 + 50) / 100 = 8. The clamp
  // matters at both ends: at Q 99 the same 16 comes to 0 and is raised to 1, as a quantiser may
  // not be zero, and at Q 10 chroma's 99 comes to 495 and is cut to 255 to fit its byte.
  for (std::size_t i = 0; i < 64; ++i) out[i] = static_cast<std::uint8_t>(std::clamp((table[i] * scale + 50) / 100, 1, 255));
  return out;
}

// Writes a segment's marker and big-endian length; the caller appends the body. The length counts
// its own two bytes but not the marker's, so a 65-byte body is passed as 67 and written 00 43.
void Marker(std::vector<std::uint8_t>& out, std::uint8_t marker, std::size_t length) {
  out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
}

}  // namespace

// A No from the main header's checks leaves out untouched; later failures leave it partly filled,
// so use it only on Fits. Its tables and scan point into payload and last no longer than that
// does.
TFit ReadJpeg(TBytes payload, TJpegHeader& out) {
  TByteReader in(payload);
  in.Skip(1);  // type-specific: 0 for progressive frames, the only kind here
  const std::uint32_t offset = static_cast<std::uint32_t>(in.U8()) << 16 | in.U16();
  const int type = in.U8(), q = in.U8(), width = in.U8(), height = in.U8();
  if (!in.Ok()) return TFit::No;
  // Types 0 and 1, and with restart markers 64 and 65; Q 0 and 100..127 are reserved.
  if ((type & ~64) > 1 || q == 0 || (q >= 100 && q < 128) || width == 0 || height == 0) return TFit::No;
  // Assigning the whole struct also resets the restart interval, tables and scan, so nothing
  // remains from an earlier use of out.
  out = {.offset = offset, .type = type, .q = q, .size = {width * 8, height * 8}};
  if (type >= 64) {
    out.restartInterval = in.U16();
    in.Skip(2);  // F, L and the restart count: where in the frame's intervals it stands
    if (!in.Ok()) return TFit::Overruns;
  }
  // Only the packet at offset 0 carries the table header; in a later packet those bytes are
  // already scan.
  if (q >= 128 && offset == 0) {
    in.Skip(1);  // MBZ
    const int precision = in.U8();
    const std::uint16_t length = in.U16();
    out.tables = in.Bytes(length);
    if (!in.Ok()) return TFit::Overruns;
    if (precision != 0) return TFit::No;  // 16-bit tables: no baseline JPEG
  }
  out.scan = in.Rest();
  return TFit::Fits;
}

// Takes the scan from its own parameter and ignores first.scan, which holds just one packet's
// share.
std::optional<std::vector<std::uint8_t>> JpegPicture(const TJpegHeader& first, TBytes scan) {
  std::vector<std::array<std::uint8_t, 64>> tables;
  if (first.q < 128) {
    tables = {Scaled(kLuma, first.q), Scaled(kChroma, first.q)};
  } else {
    // 8-bit tables, luma and chroma, 64 bytes each (RFC 2435 3.1.8).
    if (first.tables.size() != 128 && first.tables.size() != 64) return std::nullopt;
    for (std::size_t at = 0; at < first.tables.size(); at += 64) {
      std::array<std::uint8_t, 64>& table = tables.emplace_back();
      std::copy_n(first.tables.begin() + static_cast<std::ptrdiff_t>(at), 64, table.begin());
    }
    // The frame header below names table 1 for chroma, so a lone table is written under both ids.
    if (tables.size() == 1) tables.push_back(tables.front());
  }
  std::vector<std::uint8_t> out{0xFF, 0xD8};
  for (std::size_t t = 0; t < tables.size(); ++t) {
    Marker(out, 0xDB, 2 + 65);
    // The high four bits, 0, mean 8-bit entries; the low four are the table's id.
    out.push_back(static_cast<std::uint8_t>(t));
    out.insert(out.end(), tables[t].begin(), tables[t].end());
  }
  if (first.restartInterval) {
    Marker(out, 0xDD, 4);
    out.insert(out.end(), {static_cast<std::uint8_t>(first.restartInterval >> 8), static_cast<std::uint8_t>(first.restartInterval)});
  }
  // Three components; type 0 samples luma 2x1 (4:2:2), type 1 2x2 (4:2:0).
  Marker(out, 0xC0, 17);
  const auto [width, height] = first.size;
  // Height goes before width: 640x480 is written 01 E0 02 80. Testing the low bit alone lets 64
  // and 65 sample as 0 and 1 do.
  out.insert(out.end(), {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                         static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 3,
                         0, static_cast<std::uint8_t>((first.type & 1) ? 0x22 : 0x21), 0, 1, 0x11, 1, 2, 0x11, 1});
  for (const THuffman& h : kHuffman) {
    Marker(out, 0xC4, 2 + 1 + 16 + h.symbols.size());
    out.push_back(static_cast<std::uint8_t>(h.tableClass << 4 | h.id));
    out.insert(out.end(), h.counts.begin(), h.counts.end());
    out.insert(out.end(), h.symbols.begin(), h.symbols.end());
  }
  Marker(out, 0xDA, 12);
  // The component ids 0, 1 and 2 must match those in SOF0. Each is followed by its DC and AC table
  // ids, and 0, 63, 0 covers all coefficients in one baseline pass.
  out.insert(out.end(), {3, 0, 0x00, 1, 0x11, 2, 0x11, 0, 63, 0});
  out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

TVideoReading ReadJpegVideo(TBytes payload) {
  TJpegHeader header;
  TVideoReading r{ReadJpeg(payload, header)};
  // A JPEG frame depends on no other, so any frame's first packet is a place to start decoding.
  if (r.fit == TFit::Fits && header.offset == 0) {
    r.starts = r.key = true;
    r.size = header.size;
  }
  return r;
}

// Of the main header's eight bytes, its type and Q (the tables that follow it are not
// kept).
std::string JpegWords(TBytes head) {
  if (head.size() < 8) return "JPEG";
  const int type = head[4], q = head[5];
  return "JPEG: type " + std::to_string(type) + ", Q " + std::to_string(q) + (q >= 128 ? " (its tables in the stream)" : "");
}

std::unique_ptr<TKeyFrameRebuilder> JpegKeyFrames(TVideoCodec, TKeyFrameRebuilder::TSink sink, const TParameterSets&,
                                                  const TParameterSets&, const TParameterSets&) {
  return std::make_unique<TJpegFrames>(std::move(sink));
}

void TJpegFrames::Add(std::uint16_t, std::uint32_t timestamp, bool marker, TBytes payload) {
  if (timestamp_ && *timestamp_ != timestamp) End();  // the frame before lost its last packet
  TJpegHeader header;
  // An unreadable packet spoils the frame but still sets the timestamp below, so the frame is
  // counted as incomplete when it ends.
  if (ReadJpeg(payload, header) != TFit::Fits) {
    broken_ = true;
  } else if (!timestamp_) {
    timestamp_ = timestamp;
    broken_ = header.offset != 0;  // its first packet did not come
    first_ = header;
    tables_.assign(header.tables.begin(), header.tables.end());
    // The header's view points into this packet's payload, so it is redirected to the copy that
    // outlives the call.
    first_.tables = tables_;
  } else if (header.offset != scan_.size()) {
    broken_ = true;  // a packet of it is missing, or came out of order
  }
  timestamp_ = timestamp;
  // Once broken, a frame gathers nothing more, but its packets are still followed to its end.
  if (!broken_ && (scan_.size() + header.scan.size() > kMaxAccessUnitBytes || !scan_.Append(header.scan))) broken_ = true;
  if (marker) End();
}

// An empty scan, or a picture JpegPicture cannot build, counts as incomplete too. Both paths clear
// the scan and timestamp, so the next packet opens a new frame.
void TJpegFrames::End() {
  if (!broken_ && !scan_.empty())
    if (const auto picture = JpegPicture(first_, scan_.View())) {
      ++complete_;
      // The sink runs before the reset because it needs the timestamp; the picture is a local that
      // ends with this block.
      sink_(*timestamp_, *picture);
      scan_.Clear();
      timestamp_.reset();
      return;
    }
  ++incomplete_;
  scan_.Clear();
  timestamp_.reset();
  broken_ = false;
}

}  // namespace quorvel::inspect
