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

// What arrived of the stream: check's "stream" object.
TJson StreamJson(const TStreamFigures& figures, std::int64_t otherSsrcsPackets, bool systemTimes);
// What its payloads show: check's "payload" object; null when they show no codec.
TJson PayloadJson(const TStreamFigures& figures);
// What the decoder made of the key frames: {"decoder": false} where the build has none.
TJson DecodedJson(const TCheckResult& result);
// [{"problem": ..., "fix": ...}], or with "warning" as the key.
TJson ProblemsJson(const std::vector<TProblem>& problems, const char* key = "problem");

}  // namespace quorvel::inspect
