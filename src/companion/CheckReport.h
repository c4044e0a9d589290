#pragma once

// check's report of one description as JSON, for monitoring scripts: every figure of
// the text report, as numbers, with the problems and their fixes, the verdict and the
// exit code.

#include <string>

#include "verdict/StreamCheck.h"
#include "net/UdpSocket.h"

namespace quorvel::companion {

std::string JsonReport(const std::string& file, const inspect::TDescription& description,
                       const inspect::TListenAddress& at, const inspect::TObservation& observed,
                       const inspect::TListening& listening, const inspect::TCheckResult& result);

}  // namespace quorvel::companion
