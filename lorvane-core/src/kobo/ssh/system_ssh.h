#pragma once

#include <cstdint>
#include <string>

#include "kobo/ssh/command_output.h"

namespace lorvane {

// A run of the system ssh program: the CommandOutput callers see (standard
// output and then standard error, untrimmed, with ssh's exit code) and the
// standard output on its own.
struct SystemSshRun {
    CommandOutput result;
    std::string standard_output;
};

// Runs `script` on the device with the computer's own ssh program (the
// user's keys, agent and configuration; no password) as root@{ip}. More than
// max_device_reply_bytes of output stops ssh at once and answers
// device_reply_too_large(). Blocks the calling thread: call it inside block_on.
SystemSshRun run_system_ssh_captured(const std::string& ip, const std::string& script, std::uint64_t timeout_secs);

// The CommandOutput of run_system_ssh_captured.
CommandOutput run_system_ssh(const std::string& ip, const std::string& script, std::uint64_t timeout_secs);

} // namespace lorvane
