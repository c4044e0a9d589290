#include "SourceFilter.h"

#include <algorithm>

#include "Address.h"

namespace quorvel::inspect {

TSourceFilter TSourceFilter::Including(std::span<const std::uint32_t> senders) {
  return {.exclude = false, .sources = {senders.begin(), senders.end()}};
}

void TSourceFilter::Add(std::uint32_t sender) {
  if (std::find(sources.begin(), sources.end(), sender) == sources.end()) sources.push_back(sender);
}

bool TSourceFilter::Admits(std::uint32_t sender) const {
  const bool listed = std::find(sources.begin(), sources.end(), sender) != sources.end();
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

std::string SourceFilterLine(const std::string& group, std::uint32_t source) {
  return SourceFilterLine({.exclude = false, .sources = {source}, .destination = group});
}

std::string SourceFilterLine(const TSourceFilter& filter) {
  std::string line = std::string("a=source-filter: ") + (filter.exclude ? "excl" : "incl") + " IN IP4 " + filter.destination;
  for (const std::uint32_t source : filter.sources) line += " " + AddressText(source);
  return line;
}

}  // namespace quorvel::inspect
