/*
 * Turns SDP source-filter values into a mode plus a list of IPv4 senders, and tests senders
 * against it. ReadSourceFilter yields one filter for a value, AddSourceFilter folds it into the
 * filter gathered so far, and Admits and Text then work from the merged result. Sources are held
 * as the numbers ParseAddress returns, so duplicates are found by value and not by spelling.
 */
#include "SourceFilter.h"

#include <algorithm>

#include "Observation.h"

namespace quorvel::inspect {

bool TSourceFilter::Admits(std::uint32_t sender) const {
  const bool listed = std::find(sources.begin(), sources.end(), sender) != sources.end();
  // An empty list admits every sender in either mode. With one source A, include admits A alone
  // and exclude admits everyone but A.
  return exclude ? !listed : listed || sources.empty();
}

std::string TSourceFilter::Text() const {
  std::string list;
  for (const std::uint32_t source : sources) list += (list.empty() ? "" : ", ") + AddressText(source);
  return (exclude ? "all but " : "only ") + list;
}

bool IsSourceSpecific(const std::string& address) {
  const auto parsed = ParseAddress(address);
  return parsed && *parsed >> 24 == 232;
}

std::optional<TSourceFilter> ReadSourceFilter(std::string_view value) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t start = value.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it, so npos is brought down to the text's length.
    const std::size_t end = std::min(value.find_first_of(" \t", start), value.size());
    words.push_back(value.substr(start, end - start));
    at = end;
  }
  // <mode> IN <address type> <destination> <source>...
  if (words.size() < 5 || (words[0] != "incl" && words[0] != "excl") || words[1] != "IN" ||
      (words[2] != "IP4" && words[2] != "*"))
    return std::nullopt;
  TSourceFilter filter{.exclude = words[0] == "excl", .sources = {}, .destination = std::string(words[3])};
  for (std::size_t i = 4; i < words.size(); ++i)
    if (const auto source = ParseAddress(words[i]);
        source && std::find(filter.sources.begin(), filter.sources.end(), *source) == filter.sources.end())
      filter.sources.push_back(*source);
  // Sources that do not parse were passed over above. If none is left the value is refused,
  // because an include filter with an empty list would admit everyone.
  if (filter.sources.empty()) return std::nullopt;
  return filter;
}

void AddSourceFilter(std::optional<TSourceFilter>& into, const TSourceFilter& line) {
  if (!into) {
    into = line;
    return;
  }
  // RFC 4570 has one mode for a destination: a line of the other mode is the file's
  // fault, and the first says what was meant.
  if (line.exclude != into->exclude) return;
  // Lines of the same mode add up to a union: {A, B} followed by {B, C} gives {A, B, C}.
  for (const std::uint32_t source : line.sources)
    if (std::find(into->sources.begin(), into->sources.end(), source) == into->sources.end())
      into->sources.push_back(source);
}

std::string SourceFilterLine(const std::string& group, std::uint32_t source) {
  return "a=source-filter: incl IN IP4 " + group + " " + AddressText(source);
}

}  // namespace quorvel::inspect
