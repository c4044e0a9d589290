#pragma once

// Motion JPEG over RTP (RFC 2435): each packet's JPEG header, and the frames rebuilt as
// the JPEG pictures a decoder takes. RFC 2435 sends a frame's scan and leaves out its
// headers: the quantisation tables (made from Q, or carried in the frame's first packet
// when Q is 128 or more), the standard Huffman tables, the size and the sampling its
// type names. Rebuilding puts them back before the scan. Each payload is read in place,
// never past its end; a frame is bounded by kMaxAccessUnitBytes and the process's
// budget of key-frame bytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Format.h"
#include "Nal.h"
#include "packet/ByteBudget.h"
#include "packet/ByteReader.h"

namespace quorvel::inspect {

inline constexpr int kJpegPayloadType = 26;  // RFC 3551's static type, JPEG/90000

struct TJpegHeader {
  std::uint32_t offset = 0;  // of this packet's scan bytes in the frame's scan
  int type = 0;              // 0 or 1 (4:2:2, 4:2:0); 64 or 65 with restart markers
  int q = 0;
  TPictureSize size;         // in pixels: the header's 8-pixel units
  std::uint16_t restartInterval = 0;  // types 64 and 65
  TBytes tables{};           // in-band quantisation tables, in the frame's first packet
  TBytes scan{};             // the scan bytes this packet carries
};

// One payload as RFC 2435 sends it: Fits for a baseline type (0, 1, 64, 65) with a Q
// of 1..99 or 128..255 and a size, whose restart header and in-band tables are whole;
// Overruns where one of them runs past the end; No for anything else.
TFit ReadJpeg(TBytes payload, TJpegHeader& out);

// The JPEG picture of a frame: SOI, the quantisation tables (the header's in-band ones,
// or those of its Q), SOF0 of its size and sampling, DRI where it has restart markers,
// the standard Huffman tables, SOS, the scan, EOI. nullopt where Q asks for in-band
// tables that the frame does not carry, or carries in a form baseline JPEG has not.
std::optional<std::vector<std::uint8_t>> JpegPicture(const TJpegHeader& first, TBytes scan);

// The frames of one stream as a receiver rebuilds them, each a key frame: each packet's
// scan at its offset (the order the offsets say, not the sequence numbers), until the
// marker bit or the next timestamp; a frame with a packet missing, or too large, is
// counted and never handed on.
class TJpegFrames final : public TKeyFrameRebuilder {
 public:
  explicit TJpegFrames(TSink sink) : sink_(std::move(sink)) {}
  void Add(std::uint16_t sequence, std::uint32_t timestamp, bool marker, TBytes payload) override;

  std::int64_t Complete() const { return complete_; }
  std::int64_t Incomplete() const { return incomplete_; }

 private:
  void End();

  TSink sink_;
  std::optional<std::uint32_t> timestamp_;
  TJpegHeader first_;
  std::vector<std::uint8_t> tables_;  // the frame's in-band tables, kept past its first packet
  TBudgetedBytes scan_;
  bool broken_ = false;
  std::int64_t complete_ = 0, incomplete_ = 0;
};

// As the table of formats has them: a payload as a frame of its own begins, what a
// report says of a frame's first bytes (its type and Q), and the rebuilder.
TVideoReading ReadJpegVideo(TBytes payload);
std::string JpegWords(TBytes head);
std::unique_ptr<TKeyFrameRebuilder> JpegKeyFrames(TVideoCodec codec, TKeyFrameRebuilder::TSink sink,
                                                  const TParameterSets& vps, const TParameterSets& sps,
                                                  const TParameterSets& pps);

}  // namespace quorvel::inspect
