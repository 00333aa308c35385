#pragma once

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
};

} // namespace lorvane
