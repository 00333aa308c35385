/*
 * Looks a cover up in the cache and, on a miss, in the library's own source, storing what it finds
 * for the next call.
 */
#include "covers/fetch_cover.h"

#include "covers/cover_cache.h"
#include "covers/local_cover.h"
#include "covers/share_cover.h"

namespace lorvane {

std::optional<Bytes> fetch_cover(const LibrarySource& source, std::string_view location)
{
    if (location.empty())
        return std::nullopt;
    if (auto cached = load_cached_cover(location))
        return cached;

    std::optional<Bytes> found;
    if (std::holds_alternative<LocalSource>(source))
        found = local_cover(location);
    else
        found = share_cover(std::get<SmbSource>(source), location);
    // A miss is not cached, so a cover added later can still be found.
    if (!found || found->empty())
        return std::nullopt;
    store_cached_cover(location, *found);
    return found;
}

} // namespace lorvane
