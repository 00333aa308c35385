#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kobo/ssh/command_output.h"
#include "kobo/ssh/kobo_target.h"

namespace lorvane {

// Runs the command lines one after the other in one remote shell on port 22
// of the device, logged in as root, and returns their standard output up to
// the exit marker with the exit status of the last line. Every failure comes
// back as a CommandOutput (see its codes). Blocks the calling thread: call it
// inside block_on. Each call is one fresh connection.
CommandOutput run_ssh_session(const SshAuth& auth, const std::string& ip, const std::vector<std::string>& commands,
                              std::uint64_t timeout_secs);

// run_ssh_session of the target with a single command line.
CommandOutput ssh_exec(const KoboTarget& target, const std::string& command, std::uint64_t timeout_secs);

} // namespace lorvane
