/*
 * Turns the text of a session description into a TSession, answers questions about it and writes a
 * section back as lines. ReadSession cuts the text into lines and walks them once, and the latest
 * m= line decides whether a line belongs to a section or to the session. Small readers take one
 * kind of line each, and what they decline is kept as unread. The helpers pass views into the
 * caller's text, while the session stores copies and so may outlive it. DecimalIn is the one gate
 * for numbers, with the range given by its caller.
 */
#include "Session.h"

#include <algorithm>
#include <charconv>

#include "net/Address.h"

namespace quorvel::inspect {
namespace {

constexpr std::string_view kSourceFilter = "a=source-filter:";

// Only the space separates, and a run of spaces counts as one, so no word is ever empty. The words
// are views into line and live no longer than its text.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// Each line, whichever of CR LF, LF or CR alone ends it.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // The last line may have no ending: find_first_of then gives npos, which min turns into the
    // rest of the text.
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    lines.push_back(text.substr(0, end));
    // CR LF has to be skipped as a pair, or its LF would count as one more, empty line. Two
    // endings in a row do give an empty line.
    const std::size_t next = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
    text.remove_prefix(std::min(next, text.size()));
  }
  return lines;
}

// An a=source-filter line into its level's filters: "<mode> IN <address type>
// <destination> <source>...", of IPv4 or IPv6. RFC 4570 keeps a
// filter for each destination (a camera whose picture and sound go to two groups names
// both in the session); the lines of one destination add their sources to the first's,
// of its mode: it has one mode for a destination, and a line of the other is the
// file's fault.
bool AddSourceFilter(std::vector<TSourceFilter>& into, std::string_view line) {
  const auto words = Words(line.substr(kSourceFilter.size()));
  if (words.size() < 5 || (words[0] != "incl" && words[0] != "excl") || words[1] != "IN" ||
      (words[2] != "IP4" && words[2] != "IP6" && words[2] != "*"))
    return false;
  // The destination is kept as written, with any "/" suffix; FilterOf cuts that off when it
  // compares.
  TSourceFilter filter{.exclude = words[0] == "excl", .sources = {}, .destination = std::string(words[3])};
  // Sources of the line's family; "*" names either.
  for (std::size_t i = 4; i < words.size(); ++i)
    if (const auto source = ParseAddress(words[i]); source && (words[2] == "*" || source->Family() == words[2]))
      filter.Add(*source);
  // When no source reads as an address of the family, the line is refused, and ReadSession keeps
  // it as unread.
  if (filter.Empty()) return false;
  const auto same = std::find_if(into.begin(), into.end(), [&](const TSourceFilter& f) { return f.destination == filter.destination; });
  if (same == into.end()) into.push_back(filter);
  else if (same->exclude == filter.exclude)
    for (const TIpAddress& source : filter.sources) same->Add(source);
  return true;
}

// c=IN IP4 239.1.1.1/127: a multicast address may carry its TTL (and a count).
std::optional<TConnection> ReadConnection(std::string_view line) {
  // The caller has matched the "c=" that is cut off here.
  const auto words = Words(line.substr(2));
  if (words.size() < 3 || words[0] != "IN") return std::nullopt;
  return TConnection{std::string(words[1]), std::string(words[2].substr(0, words[2].find('/')))};
}

// "m=video 5004/2 RTP/AVP 96" gives the kind video, port 5004 and payload type 96. Only the first
// format is taken. A port of 0 is outside the range and leaves port empty, so the section is kept
// but is not Readable.
void ReadMediaLine(std::string_view line, TMedia& media) {
  media.line = std::string(line);
  const auto words = Words(line.substr(2));
  if (!words.empty()) media.kind = std::string(words[0]);
  if (words.size() >= 2) media.port = DecimalIn(words[1].substr(0, words[1].find('/')), 1, 65535);
  media.complete = words.size() >= 4;
  if (media.complete) media.payloadType = DecimalIn(words[3], 0, 127);
}

// a=rtpmap:<type> <encoding>/<clock>[/<channels>]
void ReadRtpMap(std::string_view line, TMedia& media) {
  const auto words = Words(line.substr(9));
  if (words.size() < 2) return;
  const auto type = DecimalIn(words[0], 0, 127);
  if (!type) return;
  const std::string_view map = words[1];
  const std::size_t slash = map.find('/');
  // Without a slash, find gives npos and the whole word is the encoding. "L16/44100/2" gives L16,
  // 44100 and 2; "H264/90000" leaves channels empty, which differs from the 0 of a count that does
  // not read.
  TRtpMap rtpmap{std::string(map.substr(0, slash)), 0, std::nullopt};
  if (slash != std::string_view::npos) {
    const std::string_view rest = map.substr(slash + 1);
    const std::size_t second = rest.find('/');
    rtpmap.clockRate = DecimalIn(rest.substr(0, second), 1, 1000000).value_or(0);
    if (second != std::string_view::npos) rtpmap.channels = DecimalIn(rest.substr(second + 1), 1, 255).value_or(0);
  }
  // A later rtpmap line for the same type replaces the earlier one.
  media.rtpmaps[*type] = rtpmap;
}

}  // namespace

std::optional<int> DecimalIn(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "96x" is caught by end not being
  // the text's end. Empty text and a number too large for int come back as errors.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// Empty parts between separators are kept, but a separator at the end adds none: "a,,b" gives
// three parts and "a," gives one.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(separator), text.size());
    parts.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

// ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

TParameters TMedia::Parameters(int type) const {
  TParameters parameters;
  for (const auto& [of, text] : fmtps) {
    if (of != type) continue;
    for (std::string_view parameter : Split(text, ';')) {
      while (parameter.starts_with(' ')) parameter.remove_prefix(1);
      // Cut at the first equals sign only, so that a value may hold more of them, as base64
      // padding does: "x=AB==" gives x and "AB==". A parameter without one is left out.
      if (const std::size_t equals = parameter.find('='); equals != std::string_view::npos)
        parameters.emplace_back(Lower(parameter.substr(0, equals)), std::string(parameter.substr(equals + 1)));
    }
  }
  return parameters;
}

// The pointer is into this TMedia's map and is good only while that entry exists.
const TRtpMap* TMedia::RtpMap(int type) const {
  const auto found = rtpmaps.find(type);
  return found == rtpmaps.end() ? nullptr : &found->second;
}

std::optional<TConnection> TSession::ConnectionOf(const TMedia& m) const { return m.connection ? m.connection : connection; }

std::optional<TSourceFilter> TSession::FilterOf(const TMedia& m) const {
  // One level is used whole: a section with any filter of its own never falls back to the
  // session's.
  const std::vector<TSourceFilter>& level = m.filters.empty() ? filters : m.filters;
  if (level.empty()) return std::nullopt;
  const auto own = ConnectionOf(m);
  const auto named = [&](std::string_view destination) {
    return std::find_if(level.begin(), level.end(), [&](const TSourceFilter& f) {
      return f.destination.substr(0, f.destination.find('/')) == destination;
    });
  };
  // The address is a temporary string that lives until the search has finished; named must not
  // keep its view of it.
  if (const auto exact = named(own ? own->address : ""); exact != level.end()) return *exact;
  if (const auto any = named("*"); any != level.end()) return *any;
  return level.front();
}

// The pointer is into media, so adding a section may invalidate it.
const TMedia* TSession::First(std::string_view kind) const {
  const auto found = std::find_if(media.begin(), media.end(), [&](const TMedia& m) { return m.kind == kind; });
  return found == media.end() ? nullptr : &*found;
}

std::optional<TSession> ReadSession(std::string_view text, std::string& reason) {
  if (text.size() > kMaxDescriptionBytes) {
    reason = "it is larger than " + std::to_string(kMaxDescriptionBytes >> 20) + " MiB, which no description is";
    return std::nullopt;
  }
  TSession session;
  // RFC 8866: a media section's own c= line takes the place of the session's; its
  // rtpmap and fmtp lines are its own, and another section may reuse its numbers.
  TMedia* media = nullptr;
  for (const std::string_view l : Lines(text)) {
    if (l.starts_with("m=")) {
      // Growing the vector may move the sections, so the pointer is taken anew with each one and
      // no older one is used afterwards.
      media = &session.media.emplace_back();
      ReadMediaLine(l, *media);
      continue;
    }
    // Stays false for a line of no known kind and for one its reader refuses; both end up in
    // unread, in file order.
    bool read = false;
    if (l.starts_with("c=")) {
      if (auto connection = ReadConnection(l)) {
        (media ? media->connection : session.connection) = std::move(connection);
        read = true;
      }
    } else if (l.starts_with(kSourceFilter)) {
      read = AddSourceFilter(media ? media->filters : session.filters, l);
    } else if (media && l.starts_with("a=rtpmap:")) {
      // Before the first m= line there is no section to own a payload type, so an rtpmap or fmtp
      // line there goes to the session's unread.
      ReadRtpMap(l, *media);
      read = true;
    } else if (media && l.starts_with("a=fmtp:")) {
      const std::string_view format = l.substr(7);
      const std::size_t space = format.find(' ');
      if (space != std::string_view::npos)
        if (const auto type = DecimalIn(format.substr(0, space), 0, 127)) {
          media->fmtps.emplace_back(*type, std::string(format.substr(space + 1)));
          read = true;
        }
    }
    if (!read) (media ? media->unread : session.unread).emplace_back(l);
  }
  return session;
}

// The m= line goes out as stored, whatever port and payloadType now hold. The rtpmaps come in
// ascending order of type, the map's order, and the unread lines are not written.
std::vector<std::string> MediaLines(const TMedia& m) {
  std::vector<std::string> lines{m.line};
  if (m.connection) lines.push_back("c=IN " + m.connection->addressType + " " + m.connection->address);
  for (const auto& [type, map] : m.rtpmaps)
    lines.push_back("a=rtpmap:" + std::to_string(type) + " " + map.encoding + "/" + std::to_string(map.clockRate) +
                    (map.channels ? "/" + std::to_string(*map.channels) : ""));
  for (const auto& [type, parameters] : m.fmtps) lines.push_back("a=fmtp:" + std::to_string(type) + " " + parameters);
  for (const TSourceFilter& filter : m.filters) lines.push_back(SourceFilterLine(filter));
  return lines;
}

}  // namespace quorvel::inspect
