/*
 * Chooses the temporary and data folders from environment variables, read afresh on each call,
 * with fixed fallbacks.
 */
#include "util/paths.h"

#include <cstdlib>

namespace lorvane {

namespace {

// A variable set to an empty string counts as unset, so an empty XDG_DATA_HOME falls through to
// HOME.
const char* env_or_null(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace

std::filesystem::path temp_dir()
{
    if (const char* dir = env_or_null("TMPDIR"))
        return dir;
    return "/tmp";
}

std::filesystem::path app_data_dir()
{
    std::filesystem::path base;
    if (const char* xdg = env_or_null("XDG_DATA_HOME"))
        base = xdg;
    else if (const char* home = env_or_null("HOME"))
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = ".";
    const std::filesystem::path dir = base / "com.morvel.Lorvane";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

} // namespace lorvane
