// Untrusted text through what reads descriptions (video and audio sections, their
// source filters) and port lists: no crash, and every parameter set read from an fmtp
// line is one that base64 gives back unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "companion/CheckReport.h"
#include "companion/Commands.h"
#include "packet/Base64.h"
#include "verdict/StreamCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::inspect;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string reason;
  if (const auto description = ReadDescription(text, reason)) {
    for (const TParameterSets* sets : {&description->vps, &description->sps, &description->pps})
      for (const auto& set : *sets)
        if (FromBase64(Base64(set)) != set) std::abort();
    // The JSON report of whatever the file says: text, whatever its bytes.
    const TObservation nothing;
    const TListening listening{"127.0.0.1", 1};
    // A source filter read names each of its senders once, and at least one.
    const TSourceFilter filter = description->filter.value_or(TSourceFilter{});
    if (description->filter && filter.Empty()) std::abort();
    for (std::size_t i = 0; i < filter.sources.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (filter.sources[i] == filter.sources[j]) std::abort();
    quorvel::companion::JsonReport("f.sdp", *description, {"232.1.1.1", true, "0.0.0.0", filter}, nothing, listening,
                                   CheckStream(*description, nothing, listening));
  }
  // Its audio section, and the judgement of nothing against it.
  if (const auto audio = ReadAudioSection(text)) {
    if (audio->port < 1 || audio->port > 65535 || audio->payloadType < 0 || audio->payloadType > 127) std::abort();
    CheckAudio(*audio, TObservation{}, {"127.0.0.1", 1});
  }
  if (const auto bytes = FromBase64(text); bytes && Base64(*bytes) != text) std::abort();
  if (const auto ports = quorvel::companion::ParsePorts(text)) {
    if (ports->empty() || ports->size() > quorvel::companion::kMaxPorts) std::abort();
    for (std::size_t i = 0; i < ports->size(); ++i)
      if ((*ports)[i] < 1 || (*ports)[i] > 65535 || (i > 0 && (*ports)[i] <= (*ports)[i - 1])) std::abort();
  }
  return 0;
}
