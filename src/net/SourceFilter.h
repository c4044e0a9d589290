#pragma once

// Which senders of a multicast group a receiver takes: RFC 4570's source filter, as a
// description's a=source-filter lines give it and as a socket joins the group with it
// (RFC 4607's source-specific groups, 232.0.0.0/8 and ff3x::/32, are joined only so).

#include <span>
#include <string>
#include <vector>

#include "Address.h"

namespace quorvel::inspect {

struct TSourceFilter {
  // incl: only these senders; excl: every sender but these.
  bool exclude = false;
  std::vector<TIpAddress> sources;
  // The address the file's filter applies to, as its line names it ("*": any); empty
  // for one that came from the command line.
  std::string destination{};

  // Only these senders.
  static TSourceFilter Including(std::span<const TIpAddress> senders);
  // No filter at all: every sender is taken (an excl of none).
  bool Empty() const { return sources.empty(); }
  // Lists the sender, once.
  void Add(const TIpAddress& sender);
  bool Admits(const TIpAddress& sender) const;
  // "only 10.0.0.2, 10.0.0.3", "all but 10.0.0.2"
  std::string Text() const;
  bool operator==(const TSourceFilter&) const = default;
};

// True for an address of 232.0.0.0/8 or ff3x::/32, whose senders a receiver must name.
bool IsSourceSpecific(const std::string& address);
// The source-specific range of the address's family, for what is said of it:
// "232.0.0.0/8" or "ff3x::/32".
std::string SourceSpecificRange(const std::string& address);

// The line a receiver joins by: "a=source-filter: incl IN IP4 232.1.1.1 10.0.0.2".
std::string SourceFilterLine(const std::string& group, const TIpAddress& source);
// Its line: "a=source-filter: excl IN IP4 239.1.1.1 10.0.0.2 10.0.0.3", of the family of
// its addresses ("IN IP6 ff3e::1234 fd00::2").
std::string SourceFilterLine(const TSourceFilter& filter);

}  // namespace quorvel::inspect
