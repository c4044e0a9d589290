/*
 * Maps a codec to its stored name and back, comparing names exactly as they stand.
 */
#include "StreamSettings.h"

namespace quorvel {

TTextView CodecName(TCodec codec) { return codec == TCodec::H264 ? u"H264" : u"H265"; }

std::optional<TCodec> CodecFromName(TTextView name) {
  if (name == u"H264") return TCodec::H264;
  if (name == u"H265") return TCodec::H265;
  return std::nullopt;
}

}  // namespace quorvel
