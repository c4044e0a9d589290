#pragma once

// The companion's two commands, called with their options parsed.

#include <optional>
#include <string>

namespace quorvel::companion {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // an I/O error, or a stream that will not decode
inline constexpr int kExitUsage = 2;   // a usage error, or a check that could not run
inline constexpr int kExitNothingArrived = 3;

struct TWriteOptions {
  // Each given on the command line, or absent.
  std::optional<std::string> source, name, port, payloadType, codec;
  std::optional<std::string> directory;
  bool fromSettings = false;
  bool remember = false;
  bool toStdout = false;
};
int Write(const TWriteOptions& options);

struct TCheckOptions {
  std::string file;
  std::string bind = "0.0.0.0";
  double seconds = 5;
};
int Check(const TCheckOptions& options);

}  // namespace quorvel::companion
