#include "covers/cover_cache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "covers/sha256.h"
#include "util/paths.h"
#include "util/write_all.h"

namespace lorvane {

std::filesystem::path covers_dir()
{
    const std::filesystem::path dir = app_data_dir() / "covers";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::filesystem::path cover_cache_file(std::string_view location)
{
    return covers_dir() / (sha256_hex(location) + ".jpg");
}

std::optional<Bytes> load_cached_cover(std::string_view location)
{
    auto bytes = read_whole_file(cover_cache_file(location), max_cover_file_size);
    if (!bytes || bytes->empty())
        return std::nullopt;
    return std::move(bytes).value();
}

void store_cached_cover(std::string_view location, const Bytes& bytes)
{
    if (bytes.empty())
        return;
    const std::filesystem::path file = cover_cache_file(location);
    struct stat details;
    if (::stat(file.c_str(), &details) == 0)
        return;

    // Written under a private name in the same folder, then linked into place:
    // a reader sees the whole file or none, and link() never replaces a file
    // that another writer put there first.
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return;
    const bool written = write_all(fd, bytes.data(), bytes.size());
    const bool closed = ::close(fd) == 0;
    if (written && closed) {
        if (::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
            // A file system without hard links: rename, which replaces
            // atomically; a file that appeared meanwhile holds the same cover.
            if (::rename(temp.c_str(), file.c_str()) == 0)
                return;
        }
    }
    ::unlink(temp.c_str());
}

} // namespace lorvane
