#include "kobo/ssh/ssh_exec.h"

#include <chrono>

#include "kobo/ssh/device_address.h"
#include "kobo/ssh/marked_output.h"
#include "kobo/ssh/shell_channel.h"
#include "kobo/ssh/ssh_connection.h"

namespace lorvane {

CommandOutput run_ssh_session(const SshAuth& auth, const std::string& ip, const std::vector<std::string>& commands,
                              std::uint64_t timeout_secs)
{
    const auto address = parse_device_address(ip);
    if (!address)
        return {"bad kobo ip: " + ip, -1};

    const std::uint64_t setup_secs = saturating_add(timeout_secs, 5);
    auto connection = SshConnection::open(*address, ip, deadline_after(std::chrono::steady_clock::now(), setup_secs));
    if (!connection)
        return std::move(connection).error();

    // Login, channel and shell share a second bound of the same length, so
    // a device that stops answering half way cannot hold the call forever.
    const auto setup_deadline = deadline_after(std::chrono::steady_clock::now(), setup_secs);
    auto logged_in = (*connection)->log_in(auth, ip, setup_deadline);
    if (!logged_in)
        return std::move(logged_in).error();

    ShellChannel shell(**connection);
    auto started = shell.start(setup_deadline);
    if (!started)
        return std::move(started).error();

    const std::string marker = exit_marker(next_call_number());
    // Lines go out at the connection's pace; only a write that makes no
    // progress at all for the read time-out counts as failed.
    const std::uint64_t stall_secs = saturating_add(timeout_secs, 10);
    // Each line is one write of its text and "\n"; the marker line comes last.
    auto written = ShellChannel::Write::Done;
    for (std::size_t i = 0; i <= commands.size() && written == ShellChannel::Write::Done; ++i) {
        const std::string line = i < commands.size() ? commands[i] + "\n" : "echo " + marker + ":$?\n";
        written = shell.write_all(line, stall_secs);
    }
    if (written == ShellChannel::Write::Failed)
        return {"ssh write failed", -1};

    return shell.read_until_marker(marker, deadline_after(std::chrono::steady_clock::now(), stall_secs));
}

CommandOutput ssh_exec(const KoboTarget& target, const std::string& command, std::uint64_t timeout_secs)
{
    return run_ssh_session(target.auth, target.ip, {command}, timeout_secs);
}

} // namespace lorvane
