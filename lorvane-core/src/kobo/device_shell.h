#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kobo/ssh/command_output.h"
#include "kobo/ssh/kobo_target.h"

namespace lorvane {

// Runs a list of command lines on the device over one connection. The open
// and send steps take one, so the device behind them can be replaced.
using DeviceShell = std::function<CommandOutput(const std::vector<std::string>& commands, std::uint64_t timeout_secs)>;

// The device shell of a target: one run_ssh_session per call.
DeviceShell device_shell(const KoboTarget& target);

} // namespace lorvane
