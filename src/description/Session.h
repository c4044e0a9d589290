#pragma once

// A session description (RFC 8866) as the companion reads and writes it: the session's
// connection and source filters, and its media sections of any kind, each with its own
// connection, source filters and payload types with their rtpmap and fmtp. One reader
// for every file, whoever wrote it: lines it does not read are kept, and a section it
// cannot read is kept with its line, so that whoever asks for it can name it; nothing
// in a file is fatal but its size. One writer for the sections the companion writes.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/SourceFilter.h"

namespace quorvel::inspect {

inline constexpr std::size_t kMaxDescriptionBytes = 1 << 20;

// c=IN <address type> <address>[/<ttl>[/<count>]]
struct TConnection {
  std::string addressType = "IP4";  // "IP4", "IP6"
  std::string address;              // without its TTL and count
  bool IPv6() const { return addressType == "IP6"; }
};

// a=rtpmap:<type> <encoding>/<clock>[/<channels>]
struct TRtpMap {
  std::string encoding;  // as written: RFC 8866 compares them without regard to case
  int clockRate = 0;     // 0 where it does not read
  std::optional<int> channels;  // where it names them; 0 where they do not read
  int Channels() const { return channels.value_or(1); }
};

// An fmtp line's parameters, in their order: names in lower case (RFC 8866 6.15 leaves
// their case to the format, and every format here ignores it), values as written.
using TParameters = std::vector<std::pair<std::string, std::string>>;

struct TMedia {
  std::string line{};  // its m= line, as written
  std::string kind{};  // "video", "audio", "application"...
  bool complete = false;  // its four parts: the kind, the port, the protocol and a format
  // nullopt where the m= line gives none that reads: a port 1..65535 and a first payload
  // type 0..127.
  std::optional<int> port{}, payloadType{};
  std::optional<TConnection> connection{};  // its own c=
  std::vector<TSourceFilter> filters{};     // its own a=source-filter lines
  std::map<int, TRtpMap> rtpmaps{};
  std::vector<std::pair<int, std::string>> fmtps{};  // type and parameters, in order
  std::vector<std::string> unread{};  // its other lines, kept

  bool Readable() const { return port && payloadType; }
  // The parameters of every fmtp line of the type, in their order.
  TParameters Parameters(int payloadType) const;
  const TRtpMap* RtpMap(int payloadType) const;
};

struct TSession {
  std::optional<TConnection> connection{};
  std::vector<TSourceFilter> filters{};
  std::vector<TMedia> media{};
  std::vector<std::string> unread{};  // the session's other lines, kept

  // A section's connection: its own c=, else the session's (RFC 8866 5.7).
  std::optional<TConnection> ConnectionOf(const TMedia& media) const;
  // A section's source filter (RFC 4570): its own level's, or else the session's, of
  // those the one whose destination is the section's address, or else the one for any
  // ("*"); one for another address only is kept, so that check names it.
  std::optional<TSourceFilter> FilterOf(const TMedia& media) const;
  // The first section of the kind, readable or not; nullptr for none.
  const TMedia* First(std::string_view kind) const;
};

// nullopt with the reason when the text is larger than a description can be; lines end
// in CR LF, LF or CR alone.
std::optional<TSession> ReadSession(std::string_view text, std::string& reason);

// The lines of a section the companion writes: m=, its own c= where it has one, each
// payload type's rtpmap and fmtp, and its source filters.
std::vector<std::string> MediaLines(const TMedia& media);

// The decimal number the whole text is, within low..high; nullopt for any other text.
std::optional<int> DecimalIn(std::string_view text, int low, int high);
// "a,b,c" in order; an empty text has no parts.
std::vector<std::string_view> Split(std::string_view text, char separator);
std::string Upper(std::string_view text);
std::string Lower(std::string_view text);

}  // namespace quorvel::inspect
