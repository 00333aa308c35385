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
// lock poisons it, as the cache's contents may then be half written.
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
// the scope while the lock is held.
class CacheLock {
public:
    explicit CacheLock(DbCache& cache)
        : m_cache(cache)
        , m_lock(cache.mutex)
        , m_exceptions(std::uncaught_exceptions())
    {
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

constexpr auto fresh_for = std::chrono::seconds(60);

} // namespace

Result<OpenedLibrary, std::string> open_library(const Json& config)
{
    auto source = parse_library_source(config);
    if (!source)
        return fail(std::move(source).error());

    const std::string key = write_compact(config);
    SharedBytes bytes;
    bool cached = false;

    if (text_or(config, "fresh", "") != "1") {
        DbCache& cache = db_cache();
        CacheLock lock(cache);
        if (cache.poisoned)
            return fail(std::string("db cache poisoned: poisoned lock: another task failed inside"));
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

        DbCache& cache = db_cache();
        CacheLock lock(cache);
        if (!cache.poisoned)
            cache.entries[key] = CacheEntry{bytes, Clock::now()};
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
