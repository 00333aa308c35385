#include "db/library.h"

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "db/metadata_db.h"
#include "lorvane/runtime.h"
#include "util/json_read.h"

namespace lorvane {

namespace {

using Clock = std::chrono::steady_clock;

// Fetched bytes are never changed, so the cache and the calls that use them
// share one buffer: copying a large database for every call costs more than
// the query itself.
using SharedBytes = std::shared_ptr<const Bytes>;

struct CacheEntry {
    SharedBytes bytes;
    Clock::time_point fetched;
};

// The process-wide database cache. A holder that fails while it holds the
// lock poisons it, as the cache's contents may then be half written; the
// next holder empties it and uses it again, so one failure costs one call.
// Nothing done under the lock allocates, so in practice it is never poisoned.
struct DbCache {
    std::mutex mutex;
    bool poisoned = false;
    std::map<std::string, CacheEntry> entries;
};

DbCache& db_cache()
{
    static auto* cache = new DbCache(); // lives until exit, never destroyed
    return *cache;
}

// Holds the cache lock; marks the cache poisoned if an exception leaves
// the scope while the lock is held, and empties a cache found poisoned.
class CacheLock {
public:
    explicit CacheLock(DbCache& cache)
        : m_cache(cache)
        , m_lock(cache.mutex)
        , m_exceptions(std::uncaught_exceptions())
    {
        if (m_cache.poisoned) {
            m_cache.entries.clear();
            m_cache.poisoned = false;
        }
    }
    ~CacheLock()
    {
        if (std::uncaught_exceptions() > m_exceptions)
            m_cache.poisoned = true;
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    DbCache& m_cache;
    std::lock_guard<std::mutex> m_lock;
    int m_exceptions;
};

// Replaces or adds the entry in the node, without allocating: the node and
// its key were made before the lock was taken.
void store_entry(DbCache& cache, std::map<std::string, CacheEntry>::node_type node) noexcept
{
    auto it = cache.entries.find(node.key());
    if (it != cache.entries.end())
        it->second = std::move(node.mapped());
    else
        cache.entries.insert(std::move(node));
}

constexpr auto fresh_for = std::chrono::seconds(60);

} // namespace

Result<OpenedLibrary, std::string> open_library(const Json& config)
{
    auto source = parse_library_source(config);
    if (!source)
        return fail(std::move(source).error());

    std::string key = write_compact(config);
    SharedBytes bytes;
    bool cached = false;

    if (text_or(config, "fresh", "") != "1") {
        DbCache& cache = db_cache();
        CacheLock lock(cache);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end()
            && std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - it->second.fetched) < fresh_for) {
            bytes = it->second.bytes;
            cached = true;
        }
    }

    if (!cached) {
        auto fetched = block_on([&] { return fetch_metadata_db(*source); });
        if (!fetched)
            return fail(fetched.error().message());
        bytes = std::make_shared<const Bytes>(std::move(fetched).value());

        // The entry, its key included, is made outside the lock.
        std::map<std::string, CacheEntry> staging;
        staging.emplace(std::move(key), CacheEntry{bytes, Clock::now()});
        auto node = staging.extract(staging.begin());
        DbCache& cache = db_cache();
        CacheLock lock(cache);
        store_entry(cache, std::move(node));
    }

    auto db = open_metadata_db(*bytes);
    if (!db)
        return fail(db.error().message());
    return OpenedLibrary{std::move(db).value(), std::move(source).value()};
}

void db_cache_backdate(std::chrono::seconds by)
{
    DbCache& cache = db_cache();
    CacheLock lock(cache);
    for (auto& [key, entry] : cache.entries)
        entry.fetched -= by;
}

} // namespace lorvane
