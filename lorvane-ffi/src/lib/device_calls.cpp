/*
 * Answers the C calls that run a command on the device and that check for or install the stacking
 * fix. lorvane_kobo_exec logs in with a target built from its JSON parameters, while the other two
 * take a bare address and go through the system's ssh program. The device work runs inside
 * block_on, so the calling thread waits for it. A command that fails on the device still gives an
 * ok envelope from the exec and status calls; a failed install step gives an error.
 */
#include "call_frame.h"
#include "kobo/ssh/ssh_exec.h"
#include "kobo/ssh/stacking_fix.h"
#include "kobo/ssh/system_ssh.h"
#include "kobo_params.h"
#include "lorvane/runtime.h"
#include "lorvane_ffi.h"
#include "util/text.h"

using namespace lorvane;
using namespace lorvane::ffi;

namespace {

// Seconds for one ssh run, not for a whole call: an install makes up to two checks with this limit
// and gives every install command the longer one below.
constexpr std::uint64_t check_timeout_secs = 6;
constexpr std::uint64_t install_timeout_secs = 10;

Json command_output_json(const CommandOutput& output)
{
    return Json{{"code", output.code}, {"output", output.output}};
}

// The address argument of the stacking-fix calls, or the envelope's message.
Result<std::string, std::string> read_ip_arg(const char* ip)
{
    auto text = copy_text_arg(ip);
    if (!text)
        return fail(std::string("null string argument"));
    // Only the test trims: an address with blanks around it is passed on as given.
    if (trim_unicode(*text).empty())
        return fail(std::string("not configured: Kobo IP"));
    return std::move(*text);
}

SystemSshRun run_check(const std::string& ip)
{
    return block_on([&] { return run_system_ssh_captured(ip, stacking_fix_check_command(), check_timeout_secs); });
}

} // namespace

extern "C" {

char* lorvane_kobo_exec(const char* params_json)
{
    return guarded([&] {
        auto params = read_kobo_params(params_json);
        if (!params)
            return error_envelope(params.error());
        // Comes before the login is chosen and the runtime is entered, so a blank address costs no
        // connection attempt.
        if (auto address = check_device_address(*params); !address)
            return error_envelope(address.error());
        const KoboTarget target = kobo_target(*params);
        // The lambda borrows target and params; they outlive it because block_on waits for its
        // result.
        const CommandOutput output = block_on([&] { return ssh_exec(target, params->cmd, params->timeout_secs); });
        return ok_envelope(command_output_json(output));
    });
}

char* lorvane_stacking_fix_status(const char* ip)
{
    return guarded([&] {
        auto address = read_ip_arg(ip);
        if (!address)
            return error_envelope(address.error());
        const SystemSshRun check = run_check(*address);
        return ok_envelope(Json{{"code", check.result.code},
                                {"installed", output_contains_ok(check)},
                                {"output", check.result.output}});
    });
}

char* lorvane_install_stacking_fix(const char* ip)
{
    return guarded([&] {
        auto address = read_ip_arg(ip);
        if (!address)
            return error_envelope(address.error());
        const SystemSshRun before = run_check(*address);
        // A check that failed to run looks the same as a fix that was not found, so the install is
        // tried and its first failing step supplies the error.
        if (output_contains_ok(before))
            return ok_envelope(Json{{"output", before.result.output}, {"state", "already"}});
        for (const auto& command : stacking_fix_install_commands()) {
            const CommandOutput step =
                block_on([&] { return run_system_ssh(*address, command, install_timeout_secs); });
            // The commands run in list order and stop at the first non-zero code. Steps already
            // done are not undone.
            if (step.code != 0)
                return error_envelope("handoff install failed: " + step.output);
        }
        // Exit codes of zero are not taken as proof: "installed" is reported only when a second
        // check finds the fix.
        const SystemSshRun after = run_check(*address);
        if (!output_contains_ok(after))
            return error_envelope("handoff verify failed: " + after.result.output);
        return ok_envelope(Json{{"output", after.result.output}, {"state", "installed"}});
    });
}

} // extern "C"
