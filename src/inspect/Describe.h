#pragma once

// The file a learned stream gets, as learn and watch write it: write's nine lines for
// the sender's address (or the group a receiver joins), the port, the payload type and
// the codec, and with the parameter sets the fmtp line that carries them; and learn's
// rule for its name.

#include <optional>
#include <string>

#include "Learn.h"
#include "StreamCheck.h"
#include "stream/SessionDescription.h"

namespace quorvel::inspect {

struct TDescribed {
  TStreamSettings settings;
  TSdpLines lines;
};
TDescribed Describe(const TLearned& learned, int port, const std::string& name, const std::optional<std::string>& group,
                    bool parameterSets);

// NAME (default stream-PORT) for one port; NAME-PORT (default stream-PORT) for several.
std::string StreamName(int port, bool onePort, const std::optional<std::string>& name);

// The description of what was learned, as check reads a file: for judging the stream
// against the file it got.
TDescription AsDescription(const TLearned& learned, int port, const std::optional<std::string>& group);

}  // namespace quorvel::inspect
