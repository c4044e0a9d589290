// Untrusted datagrams through the RTP, NAL unit, parameter set and audio parsers, and the
// whole observation, check and lesson, under AddressSanitizer and UBSan. Beyond not crashing: every span a
// parser hands back lies inside the bytes it was given.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "learn/Learn.h"
#include "formats/Nal.h"
#include "packet/Rtp.h"
#include "verdict/StreamCheck.h"

namespace {

using quorvel::inspect::TBytes;

void Inside(TBytes part, TBytes whole) {
  if (part.empty()) return;
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::inspect;
  const TBytes datagram(data, size);
  // The first byte doubles as a bare payload, so the NAL parsers see any bytes too.
  for (const TBytes payload : {datagram, datagram.empty() ? datagram : datagram.subspan(1)}) {
    for (const TVideoCodec codec : {TVideoCodec::H264, TVideoCodec::H265}) {
      ForEachNalUnit(codec, payload, [&](const TNalUnit& unit) {
        Inside(unit.bytes, payload);
        PictureSize(codec, unit.bytes);
        SliceHeaderReads(codec, unit.type, Content(codec, unit));
        SeiRecoveryPoint(codec, unit.type, Content(codec, unit));
      });
      PictureSize(codec, payload);
    }
  }
  if (const auto packet = ParseRtp(datagram)) Inside(packet->payload, datagram);
  // The audio formats' readers, on the same bytes.
  TAacPayload aac;
  ReadAacHbr(datagram, aac);
  int frames = 0;
  std::optional<int> channels;
  ReadLatm(datagram, frames, channels);
  TOpusPacket opus;
  ReadOpus(datagram, opus);

  static TObservation observed;
  observed.Add(datagram, {0x7F000001, static_cast<std::uint16_t>(size)}, 0.5);
  if (size % 64 == 0) {
    CheckStream({5004, 96, "H264", "127.0.0.1", {}, {}, {}}, observed, {"127.0.0.1", 5, size % 3, 212992, true});
    if (const auto lesson = Learn(observed, {true, 96}, 5); lesson.learned) ParameterSetFormat(*lesson.learned);
    if (const auto lesson = Learn(observed, {.parameterSets = false, .payloadType = 97, .current = false, .audio = true}, 5);
        lesson.audio)
      AudioFormat(*lesson.audio);
  }
  return 0;
}
