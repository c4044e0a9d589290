/*
 * Builds a list of senders, tests a sender against it, and writes it as a phrase or as an
 * a=source-filter line. An empty list admits everyone whichever way exclude is set, so Including
 * given no senders filters nothing.
 */
#include "SourceFilter.h"

#include <algorithm>

#include "Address.h"

namespace quorvel::inspect {

TSourceFilter TSourceFilter::Including(std::span<const TIpAddress> senders) {
  return {.exclude = false, .sources = {senders.begin(), senders.end()}};
}

void TSourceFilter::Add(const TIpAddress& sender) {
  // Keeps the order of first listing, which equality compares and whose first entry can decide the
  // family SourceFilterLine writes.
  if (std::find(sources.begin(), sources.end(), sender) == sources.end()) sources.push_back(sender);
}

bool TSourceFilter::Admits(const TIpAddress& sender) const {
  if (sources.empty()) return true;  // the common case, every datagram's
  const bool listed = std::find(sources.begin(), sources.end(), sender) != sources.end();
  return exclude ? !listed : listed || sources.empty();
}

std::string TSourceFilter::Text() const {
  std::string list;
  for (const TIpAddress& source : sources) list += (list.empty() ? "" : ", ") + AddressText(source);
  return (exclude ? "all but " : "only ") + list;
}

bool IsSourceSpecific(const std::string& address) {
  // Text that is no address gives false, not an error.
  const auto parsed = ParseAddress(address);
  return parsed && parsed->SourceSpecific();
}

std::string SourceSpecificRange(const std::string& address) {
  return IsIpv6(address) ? "ff3x::/32" : "232.0.0.0/8";
}

std::string SourceFilterLine(const std::string& group, const TIpAddress& source) {
  return SourceFilterLine({.exclude = false, .sources = {source}, .destination = group});
}

std::string SourceFilterLine(const TSourceFilter& filter) {
  const auto destination = ParseAddress(filter.destination);
  // A destination such as "*" does not parse, so the first sender decides: "*" with fd00::2 gives
  // "IN IP6 * fd00::2". With no senders either, it is IP4.
  const bool v6 = destination ? destination->IsV6() : !filter.sources.empty() && filter.sources.front().IsV6();
  std::string line = std::string("a=source-filter: ") + (filter.exclude ? "excl" : "incl") + " IN " + (v6 ? "IP6 " : "IP4 ") +
                     filter.destination;
  for (const TIpAddress& source : filter.sources) line += " " + AddressText(source);
  return line;
}

}  // namespace quorvel::inspect
