#pragma once

// A stream's figures as JSON, under the names check --json gives them: one rendering
// for every report and page that shows them, so that no name or figure drifts.

#include <nlohmann/json.hpp>

#include <vector>

#include "StreamCheck.h"

namespace quorvel::inspect {

using TJson = nlohmann::ordered_json;

template <typename T>
TJson OrNull(const std::optional<T>& value) {
  return value ? TJson(*value) : TJson(nullptr);
}

// A name that came as bytes (a path, a stream's name on POSIX) under key: JSON text is
// UTF-8, so a name that is not is given as text with U+FFFD for each byte it cannot
// carry, which names no file, and beside it, under key + "_base64", its bytes, which do.
// An empty name is null.
void PutName(TJson& object, const std::string& key, std::string_view bytes);

// What arrived of the stream: check's "stream" object.
TJson StreamJson(const TStreamFigures& figures, std::int64_t otherSsrcsPackets, bool systemTimes);
// What its payloads show: check's "payload" object; null when they show no codec.
TJson PayloadJson(const TStreamFigures& figures);
// {"mode": "incl" or "excl", "sources": ["10.0.0.2"], "destination": "232.1.1.1"}; the
// destination only where a file's line named it.
TJson SourcesJson(const TSourceFilter& filter);
// What the decoder made of the key frames: {"decoder": false} where the build has none.
TJson DecodedJson(const TCheckResult& result);
// [{"kind": ..., "problem": ..., "fix": ...}] in the words of the command that says
// them, or with "warning" as the key.
TJson ProblemsJson(const std::vector<TProblem>& problems, TSaying saying, const char* key = "problem");

}  // namespace quorvel::inspect
