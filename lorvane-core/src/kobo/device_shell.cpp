/*
 * Binds a target's login and address into a callable that holds its own copy of both.
 */
#include "kobo/device_shell.h"

#include "kobo/ssh/ssh_exec.h"

namespace lorvane {

DeviceShell device_shell(const KoboTarget& target)
{
    return [target](const std::vector<std::string>& commands, std::uint64_t timeout_secs) {
        return run_ssh_session(target.auth, target.ip, commands, timeout_secs);
    };
}

} // namespace lorvane
