#pragma once

// watch as a Windows service (Service.cpp): "install" registers it with the service
// control manager, to start at boot and again when it fails, with the watch options
// given, and starts it; "remove" stops and removes it; "run" is what the manager
// starts. Windows only: Linux has its systemd unit.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"

namespace quorvel::companion {

// The command line run, as main runs it: the service runs watch through it.
using TServiceRun = std::function<int(std::vector<std::string> arguments)>;

int Service(const std::string& action, const std::optional<std::string>& name, const std::vector<std::string>& watch,
            TServiceRun run);

}  // namespace quorvel::companion
