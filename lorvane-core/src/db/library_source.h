#pragma once

#include <string>
#include <variant>

#include "lorvane/json.h"
#include "lorvane/result.h"
#include "smb/smb_login.h"

namespace lorvane {

struct LocalSource {
    std::string local_dir; // never empty
};

struct SmbSource {
    std::string host;
    std::string share;
    std::string db_path;    // "{remote_dir}/metadata.db" or "metadata.db"
    std::string remote_dir; // without "/" at either end
    SmbLogin login;
};

using LibrarySource = std::variant<LocalSource, SmbSource>;

// Reads the library-source configuration; the only error is an unset local folder.
Result<LibrarySource, std::string> parse_library_source(const Json& config);

SmbSource new_smb_source(std::string host, std::string share, std::string_view remote_dir, std::string user,
                         std::string pass, std::string domain);

} // namespace lorvane
