#pragma once

// The companion under test in a directory of its own that the host's senders (ffmpeg,
// python3, tests/interop/send-annexb) reach: natively, or under Wine from the host.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TestSupport.h"

namespace quorvel::test {

class THostSenders : public testing::Test {
 protected:
  void SetUp() override {
    if (!companion) GTEST_SKIP() << "QUORVEL_SDP does not name the companion";
    if (RunHost("command -v ffmpeg >/dev/null && command -v python3 >/dev/null").value_or(1) != 0)
      GTEST_SKIP() << "needs a host with ffmpeg and python3";
  }

  const char* companion = std::getenv("QUORVEL_SDP");
  TTempDir dir;
  TCurrentDirectory cd{dir.Path()};
  const std::string host = HostPath(dir.Path());
};

}  // namespace quorvel::test
