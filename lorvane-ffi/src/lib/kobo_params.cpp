/*
 * Turns the JSON argument of the device calls into typed parameters and a login target.
 * read_kobo_params gives each field its value or a fallback and fails only when the argument is
 * null or cannot be parsed. check_device_address is a separate step, so a call can place it among
 * its own checks. kobo_target then joins the address with the login that choose_ssh_auth picks.
 */
#include "kobo_params.h"

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "call_frame.h"
#include "util/json_read.h"
#include "util/text.h"
#include "util/utf8.h"

namespace lorvane::ffi {

namespace {

std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    // A number held as signed counts when it is not negative. Values such as -5, 2.5 or the text
    // "5" give nothing, so timeout_secs falls back to its default.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> signed_member(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        // A larger value does not fit the signed type: 9223372036854775808 is one too many and
        // gives nothing rather than a negative id.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

// A variable that is set and valid Unicode.
std::optional<std::string> env_text(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

} // namespace

Result<KoboParams, std::string> read_kobo_params(const char* params_json)
{
    auto object = read_source_arg(params_json);
    if (!object)
        return fail(std::move(object).error());
    KoboParams params;
    params.object = std::move(object).value();
    // Refers to the object in its new place, as the parsed result above has been moved from.
    const Json& json = params.object;
    params.ip = text_or(json, "ip", "");
    params.password = text_or(json, "password", "");
    params.key_file = text_or(json, "key_file", "");
    params.cmd = text_or(json, "cmd", "");
    // An explicit 0 is kept; only an absent or unusable value becomes 10.
    params.timeout_secs = unsigned_member(json, "timeout_secs").value_or(10);
    params.book_id = signed_member(json, "book_id");
    params.title = text_or(json, "title", "");
    params.author = text_or(json, "author", "");
    return params;
}

Result<Unit, std::string> check_device_address(const KoboParams& params)
{
    // The blanks are ignored for this test only; params.ip keeps them.
    if (trim_unicode(params.ip).empty())
        return fail(std::string("missing ip"));
    return Unit{};
}

std::string default_ssh_key_path()
{
    auto base = env_text("HOME");
    // A HOME that is set but not valid UTF-8 counts as unset and also leads here.
    if (!base)
        base = env_text("USERPROFILE");
    // With neither variable usable the path is the relative ".ssh/id_ed25519", which is looked up
    // from the working directory.
    return (std::filesystem::path(base.value_or("")) / ".ssh" / "id_ed25519").string();
}

SshAuth choose_ssh_auth(const KoboParams& params)
{
    // A password wins even when a key file is given too. It is not trimmed, so a single blank
    // already counts as one.
    if (!params.password.empty())
        return SshPassword{params.password};
    if (!params.key_file.empty())
        return SshKeyFile{params.key_file};
    return SshKeyFile{default_ssh_key_path()};
}

KoboTarget kobo_target(const KoboParams& params)
{
    return {params.ip, choose_ssh_auth(params)};
}

} // namespace lorvane::ffi
