/*
 * Turns configuration JSON into a LibrarySource: either a local folder that is known to be set, or
 * a share whose folder text is normalised so that file names can be joined to it with a single
 * slash.
 */
#include "db/library_source.h"

#include "util/json_read.h"

namespace lorvane {

Result<LibrarySource, std::string> parse_library_source(const Json& config)
{
    if (text_or(config, "source", "") == "local") {
        std::string dir = text_or(config, "local_dir", "");
        if (dir.empty())
            return fail(std::string("not configured: no local library folder"));
        return LibrarySource(LocalSource{std::move(dir)});
    }
    return LibrarySource(new_smb_source(text_or(config, "host", ""), text_or(config, "share", ""),
                                        text_or(config, "remote_dir", ""), text_or(config, "user", ""),
                                        text_or(config, "pass", ""), text_or(config, "domain", "")));
}

SmbSource new_smb_source(std::string host, std::string share, std::string_view remote_dir, std::string user,
                         std::string pass, std::string domain)
{
    // Slashes are cut at both ends: "/books/main/" gives first 1 and last 10, so 10 characters,
    // "books/main". Text that is empty or all slashes gives npos, on which substr would throw,
    // hence the separate branch.
    const auto first = remote_dir.find_first_not_of('/');
    const std::string dir = first == std::string_view::npos
                                ? std::string()
                                : std::string(remote_dir.substr(first, remote_dir.find_last_not_of('/') - first + 1));
    SmbSource source;
    source.db_path = dir.empty() ? "metadata.db" : dir + "/metadata.db";
    source.remote_dir = dir;
    // The login takes a copy of host, so this has to come before host is moved away below.
    source.login = SmbLogin{host, std::move(user), std::move(pass), std::move(domain)};
    source.host = std::move(host);
    source.share = std::move(share);
    return source;
}

} // namespace lorvane
