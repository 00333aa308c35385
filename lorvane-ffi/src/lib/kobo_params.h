#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kobo/ssh/kobo_target.h"
#include "lorvane/json.h"
#include "lorvane/result.h"

namespace lorvane::ffi {

// The device parameters of a device call, read leniently: a member of
// another JSON type counts as absent.
struct KoboParams {
    Json object; // the whole parameter object (it also carries a library source)
    std::string ip;
    std::string password;
    std::string key_file;
    std::string cmd;
    std::uint64_t timeout_secs = 10;
    std::optional<std::int64_t> book_id;
    std::string title;
    std::string author;
};

// Copies and parses the argument ("null string argument", "bad config json:
// ...") and reads the members. The address is not checked here.
Result<KoboParams, std::string> read_kobo_params(const char* params_json);

// "missing ip" when the address is blank; it is used unchanged otherwise.
Result<Unit, std::string> check_device_address(const KoboParams& params);

// A non-empty password, else a non-empty key file, else the default key.
SshAuth choose_ssh_auth(const KoboParams& params);

// $HOME (even when empty), else $USERPROFILE, else nothing, joined with
// ".ssh" and "id_ed25519".
std::string default_ssh_key_path();

// The device target of checked parameters.
KoboTarget kobo_target(const KoboParams& params);

} // namespace lorvane::ffi
