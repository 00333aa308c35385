#pragma once

#include <string>
#include <variant>

namespace lorvane {

// Login with the device's root password.
struct SshPassword {
    std::string text;
};

// Login with a private-key file (no passphrase).
struct SshKeyFile {
    std::string path;
};

using SshAuth = std::variant<SshPassword, SshKeyFile>;

// The device as the device link receives it: the address text exactly as the
// user gave it (never trimmed) and how to log in.
struct KoboTarget {
    std::string ip;
    SshAuth auth;
};

} // namespace lorvane
