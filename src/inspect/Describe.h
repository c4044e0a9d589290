#pragma once

// The file a learned stream gets, as learn and watch write it: write's nine lines for
// the sender's address (or the group a receiver joins), the port, the payload type and
// the codec, and with the parameter sets the fmtp line that carries them; and learn's
// rule for its name.

#include <optional>
#include <string>
#include <vector>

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

// An audio stream's section (RFC 4566, RFC 3264): m=audio, its own c= when its address
// is not the session's (a group of its own), rtpmap with the channels where they are
// more than one or the format names them, fmtp when it has parameters.
std::vector<std::string> AudioSection(const TLearnedAudio& learned, int port, const std::optional<std::string>& connection);
// A port of audio alone: write's session lines for its sender (or group), then its section.
std::vector<TText> DescribeAudio(const TLearnedAudio& learned, int port, const std::string& name,
                                 const std::optional<std::string>& group);
// A camera: the video's lines as they are, then the audio's section.
std::vector<TText> WithAudio(const TSdpLines& video, const std::string& videoAddress, const TLearnedAudio& audio,
                             int audioPort, const std::optional<std::string>& audioGroup);

// NAME (default stream-PORT) for one port; NAME-PORT (default stream-PORT) for several.
std::string StreamName(int port, bool onePort, const std::optional<std::string>& name);

// The description of what was learned, as check reads a file: for judging the stream
// against the file it got.
TDescription AsDescription(const TLearned& learned, int port, const std::optional<std::string>& group);
TAudioDescription AsAudioDescription(const TLearnedAudio& learned, int port, const std::optional<std::string>& group);

}  // namespace quorvel::inspect
