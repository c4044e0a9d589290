#pragma once

// The file a learned stream gets, as learn and watch write it: write's nine lines for
// the sender's address (or the group a receiver joins), the port, the payload type and
// the codec, and with the parameter sets the fmtp line that carries them; and learn's
// rule for its name.

#include <optional>
#include <string>
#include <vector>

#include "Learn.h"
#include "verdict/StreamCheck.h"
#include "stream/SessionDescription.h"

namespace quorvel::inspect {

// How a receiver takes a learned stream: by joining the group listened on, if one was
// (else from the sender's address), and whether the file names the sender in a source
// filter: for a source-specific group (232.0.0.0/8) always, for another when asked,
// never when told not to, and never for a unicast stream.
enum class TSourceFilterChoice { Auto, Always, Never };
struct TJoin {
  std::optional<std::string> group;
  TSourceFilterChoice filter = TSourceFilterChoice::Auto;
  bool NamesSource() const;
};

struct TDescribed {
  TStreamSettings settings;
  // write's nine lines, then the sender's source filter where the file names it.
  std::vector<TText> lines;
};
TDescribed Describe(const TLearned& learned, int port, const std::string& name, const TJoin& join, bool parameterSets);

// write's nine lines for the settings: the window's own bytes, but for a source of IPv6,
// whose o= and c= lines say IN IP6 (RFC 8866 5.2 and 5.7), with no TTL.
std::vector<TText> WriteLines(const TStreamSettings& settings);

// An audio stream's section (RFC 4566, RFC 3264): m=audio, its own c= when its address
// is not the session's (a group of its own), rtpmap with the channels where they are
// more than one or the format names them, fmtp when it has parameters.
// Its own source filter when the join names the sender.
TMedia AudioMedia(const TLearnedAudio& learned, int port, const std::optional<std::string>& connection, const TJoin& join);
std::vector<std::string> AudioSection(const TLearnedAudio& learned, int port, const std::optional<std::string>& connection,
                                      const TJoin& join);
// A port of audio alone: write's session lines for its sender (or group), then its section.
std::vector<TText> DescribeAudio(const TLearnedAudio& learned, int port, const std::string& name, const TJoin& join);
// A camera: the video's lines as they are, then the audio's section.
std::vector<TText> WithAudio(const std::vector<TText>& video, const std::string& videoAddress, const TLearnedAudio& audio,
                             int audioPort, const TJoin& audioJoin);

// NAME (default stream-PORT) for one port; NAME-PORT (default stream-PORT) for several.
std::string StreamName(int port, bool onePort, const std::optional<std::string>& name);

// The description of what was learned, as check reads a file: for judging the stream
// against the file it got.
TDescription AsDescription(const TLearned& learned, int port, const TJoin& join);
TAudioDescription AsAudioDescription(const TLearnedAudio& learned, int port, const TJoin& join);

}  // namespace quorvel::inspect
