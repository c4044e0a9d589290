#pragma once

#include <array>

#include "StreamSettings.h"

namespace quorvel {

using TSdpLines = std::array<TText, 9>;

// The nine lines lin1..lin9 of the description, fields inserted exactly as typed.
TSdpLines BuildSdpLines(const TStreamSettings& settings);

// directory + separator + streamName + ".sdp"; the name is inserted as is.
TText SdpFilePath(TTextView directory, TTextView streamName);

// Writes <directory>/<SNAME>.sdp, replacing an old file, and returns the path exactly
// as used to create it.
TText CreateSdpFileIn(TTextView directory, const TStreamSettings& settings);
// The same with lines of the caller's (the window's nine, one of them changed).
TText CreateSdpFileIn(TTextView directory, TTextView streamName, const TSdpLines& lines);
// The same in the current directory, asked of the system at the call.
TText CreateSdpFile(const TStreamSettings& settings);

}  // namespace quorvel
