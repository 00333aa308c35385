#pragma once

#include <cstdint>
#include <string>

namespace lorvane {

// The server and credentials of a library on a share.
struct SmbLogin {
    std::string host;
    std::string user;
    std::string pass;
    std::string domain;
};

inline SmbLogin clone_smb_login(const SmbLogin& login)
{
    return login;
}

// One whole-file read from a share.
struct SmbFileRequest {
    SmbLogin login;
    std::string share;
    std::string path;
    // A larger file is refused before it is read ("unusable size {n}"): the
    // largest library database the core opens, unless the caller says less.
    std::uint64_t max_bytes = 536870911;
};

} // namespace lorvane
