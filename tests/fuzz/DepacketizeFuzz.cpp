// Untrusted RTP payloads through the depacketizer of both codecs, and through Motion
// JPEG's frames and VP8's and VP9's key frames, under AddressSanitizer and UBSan: packets lost,
// reordered, fragments out of order, lengths that lie. Beyond not crashing: every access
// unit handed on is Annex B and within the bound; every JPEG picture is one, SOI to EOI;
// every VP8 key frame begins with a key frame's tag and start code, every VP9 one with
// a frame header's marker; every transport stream's key frame is its video's PES, within
// the bound, and its health's counts never fall.
// Input: a mode byte (1: H.265; 2: key frames only; 4: start measuring only), then
// packets of [length][flags][payload]; flags: 1 the marker bit, 2 a new timestamp, 4 a
// packet lost before this one, 8 this one late, 16 gathering switched over before it.

#include <cstdint>
#include <cstdlib>

#include "formats/Depacketize.h"
#include "formats/Jpeg.h"
#include "formats/Mp2t.h"
#include "formats/Vp8.h"
#include "formats/Vp9.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::inspect;
  if (size < 1) return 0;
  const TVideoCodec codec = data[0] & 1 ? TVideoCodec::H265 : TVideoCodec::H264;
  const TParameterSets fileSets = {{0x67, 0x64, 0x00, 0x0D}};
  TDepacketizer depacketizer(
      codec,
      [](const TAccessUnit& unit) {
        if (unit.bytes.size() < 5 || unit.bytes.size() > kMaxAccessUnitBytes + 64 * 1024) std::abort();
        if (unit.bytes[0] != 0 || unit.bytes[1] != 0 || unit.bytes[2] != 0 || unit.bytes[3] != 1) std::abort();
      },
      {}, fileSets, {});
  if (data[0] & 2) depacketizer.KeyFramesOnly();
  bool gather = !(data[0] & 4);
  depacketizer.Gather(gather);
  TJpegFrames jpeg([](std::uint32_t, TBytes picture) {
    if (picture.size() < 4 || picture.size() > kMaxAccessUnitBytes + 64 * 1024) std::abort();
    if (picture[0] != 0xFF || picture[1] != 0xD8 || picture[picture.size() - 2] != 0xFF || picture.back() != 0xD9) std::abort();
  });
  TVp8KeyFrames vp8([](std::uint32_t, TBytes frame) {
    if (frame.size() < 10 || frame.size() > kMaxAccessUnitBytes + 64 * 1024) std::abort();
    if ((frame[0] & 1) != 0 || frame[3] != 0x9D || frame[4] != 0x01 || frame[5] != 0x2A) std::abort();
  });
  TVp9KeyFrames vp9([](std::uint32_t, TBytes frame) {
    if (frame.size() < 8 || frame.size() > kMaxAccessUnitBytes + 64 * 1024 || (frame[0] & 0xC0) != 0x80) std::abort();
  });
  TTsKeyFrames ts([](std::uint32_t, TBytes frame) {
    if (frame.empty() || frame.size() > kMaxAccessUnitBytes) std::abort();
  });
  TTransportStream health;
  TTsHealth before;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  for (std::size_t at = 1; at + 2 <= size;) {
    const std::size_t length = data[at];
    const std::uint8_t flags = data[at + 1];
    at += 2;
    const TBytes payload(data + at, std::min(length, size - at));
    at += payload.size();
    if (flags & 2) timestamp += 3000;
    if (flags & 4) ++sequence;
    if (flags & 16) depacketizer.Gather(gather = !gather);
    const std::uint16_t number = flags & 8 ? static_cast<std::uint16_t>(sequence - 2) : sequence++;
    depacketizer.Add(number, timestamp, flags & 1, payload);
    jpeg.Add(number, timestamp, flags & 1, payload);
    vp8.Add(number, timestamp, flags & 1, payload);
    vp9.Add(number, timestamp, flags & 1, payload);
    ts.Add(number, timestamp, flags & 1, payload);
    health.Add(payload, timestamp / 90000.0, [](const TTsAccessUnit& unit) {
      if (unit.bytes.size() > kMaxAccessUnitBytes) std::abort();
    });
    const TTsHealth& h = health.Health();
    if (h.packets < before.packets || h.continuityErrors < before.continuityErrors || h.patErrors < before.patErrors ||
        h.pmtErrors < before.pmtErrors || h.syncByteErrors < before.syncByteErrors || h.syncLosses < before.syncLosses)
      std::abort();
    if (health.Programs().size() > kMaxTsPrograms || h.continuityByPid.size() > kMaxTsPids) std::abort();
    before = h;
  }
  depacketizer.Flush();
  const TDepacketizerCounts& c = depacketizer.Counts();
  if (c.complete < 0 || c.incomplete < 0 || c.oversized < 0 || c.keyFrames > c.complete) std::abort();
  if (jpeg.Complete() < 0 || jpeg.Incomplete() < 0 || vp8.Complete() < 0 || vp8.Incomplete() < 0 ||
      vp9.Complete() < 0 || vp9.Incomplete() < 0)
    std::abort();
  return 0;
}
