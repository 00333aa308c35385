/*
 * Runs a script on the device through the installed ssh program and turns each way the run can end
 * into a SystemSshRun.
 */
#include "kobo/ssh/system_ssh.h"

#include <cstring>
#include <vector>

#include "kobo/ssh/child_process.h"
#include "kobo/ssh/deadline.h"
#include "util/utf8.h"

namespace lorvane {

SystemSshRun run_system_ssh_captured(const std::string& ip, const std::string& script, std::uint64_t timeout_secs)
{
    // BatchMode makes ssh fail instead of waiting for a typed password; accept-new stores an
    // unknown host's key but refuses a changed one.
    const std::vector<std::string> argv{
        "ssh",        "-T",
        "-o",         "ConnectTimeout=" + std::to_string(timeout_secs),
        "-o",         "BatchMode=yes",
        "-o",         "StrictHostKeyChecking=accept-new",
        "root@" + ip,
    };
    // The script is ssh's standard input. For a time-out of 10, ssh gets 10 seconds to connect and
    // the child 12, so ssh can still report its own failure.
    auto run = run_child(argv, script + "\n", saturating_add(timeout_secs, 2), max_device_reply_bytes);
    if (!run)
        return {{"ssh launch failed: " + std::string(std::strerror(run.error())), -1}, {}};
    switch (run->end) {
    case ChildRun::End::TimedOut:
        return {{"(timed out)", 124}, {}};
    case ChildRun::End::WaitFailed:
        return {{"ssh wait failed: " + std::string(std::strerror(run->wait_error)), -1}, {}};
    case ChildRun::End::TooMuchOutput:
        return {device_reply_too_large(), {}};
    case ChildRun::End::Exited:
        break;
    }
    // The streams are repaired separately, so a character cut off at the end of one cannot merge
    // with the other's first bytes.
    std::string standard_output = repair_utf8(run->standard_output);
    return {{standard_output + repair_utf8(run->standard_error), run->exit_code}, standard_output};
}

CommandOutput run_system_ssh(const std::string& ip, const std::string& script, std::uint64_t timeout_secs)
{
    return run_system_ssh_captured(ip, script, timeout_secs).result;
}

} // namespace lorvane
