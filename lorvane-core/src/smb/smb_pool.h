#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "lorvane/result.h"
#include "smb/smb_error.h"
#include "smb/smb_login.h"
#include "util/bytes.h"

namespace lorvane {

using SmbClock = std::chrono::steady_clock;

// One logged-in connection as the pool sees it (a share client state).
class SmbConnection {
public:
    virtual ~SmbConnection() = default;
    virtual Result<Unit, std::string> connect(const std::string& share) = 0;
    virtual Result<Bytes, std::string> read(const std::string& path, std::uint64_t max_bytes) = 0;
    // The first `count` bytes of a file, fewer when it is shorter, none when it is missing.
    virtual Result<Bytes, std::string> read_start(const std::string& path, std::uint64_t count) = 0;
    virtual Result<Unit, std::string> disconnect() = 0;
};

// What the pool stands on: new connections with their credentials applied,
// the monotonic clock and the waits between attempts. Tests put a scripted
// one in its place.
class SmbBackend {
public:
    virtual ~SmbBackend() = default;
    // A new state holding the login, its credentials applied (smb_apply_credentials).
    // A failure is already sorted: a client that cannot be started at all
    // says so whatever words its text holds.
    virtual Result<std::unique_ptr<SmbConnection>, SmbError> new_connection(const SmbLogin& login) = 0;
    virtual SmbClock::time_point now() = 0;
    virtual void wait(SmbClock::duration duration) = 0;
};

// Two keys are equal only when all five texts are equal byte for byte.
struct SmbPoolKey {
    std::string host;
    std::string share;
    std::string user;
    std::string domain;
    std::string pass;

    friend bool operator<(const SmbPoolKey& a, const SmbPoolKey& b)
    {
        return std::tie(a.host, a.share, a.user, a.domain, a.pass)
               < std::tie(b.host, b.share, b.user, b.domain, b.pass);
    }
};

inline constexpr std::size_t smb_pool_max_idle = 8;
inline constexpr auto smb_pool_idle_limit = std::chrono::seconds(90);
inline constexpr auto smb_reconnect_wait = std::chrono::milliseconds(800);
inline constexpr auto smb_sharing_wait = std::chrono::seconds(1);
inline constexpr int smb_sharing_reads = 3;

// An idle entry may stay (or be taken) while it was idle for less than 90
// whole seconds and fewer than 8 entries were kept so far.
bool pool_entry_keepable(SmbClock::time_point returned_at, SmbClock::time_point fetch_time, std::size_t kept);

// Logged-in connections kept per login and share, so that consecutive reads
// of one share reuse a connection. Its lock is held only while a key's list
// is scanned or appended to, never across the network or a wait.
class SmbPool {
public:
    explicit SmbPool(SmbBackend& backend);

    // The whole file (never empty), with the waits and retries of a share
    // that is busy, holds the file open elsewhere or dropped the connection.
    Result<Bytes, SmbError> read(const SmbFileRequest& request);

    // The first `count` bytes of the request's file (none when it is
    // missing), over the same connections and with the same retries.
    Result<Bytes, SmbError> read_start(const SmbFileRequest& request, std::uint64_t count);

    // Idle connections under a key (for tests).
    std::size_t idle_count(const SmbPoolKey& key);

private:
    struct Entry {
        std::unique_ptr<SmbConnection> connection;
        SmbClock::time_point returned_at;
    };

    enum class FileRead { Whole, Start };
    using ReadOnConnection = std::function<Result<Bytes, std::string>(SmbConnection&)>;

    // One read on a pooled or fresh connection, with the waits and retries.
    Result<Bytes, SmbError> run(const SmbFileRequest& request, FileRead kind, const ReadOnConnection& read);
    // The newest idle connection still keepable under the key; stale ones are dropped.
    std::unique_ptr<SmbConnection> take_idle(const SmbPoolKey& key);
    Result<std::unique_ptr<SmbConnection>, SmbError> fresh_connection(const SmbLogin& login, const std::string& share);
    Result<Unit, SmbError> smb_connect(SmbConnection& connection, const std::string& share);
    void smb_return_to_pool(const SmbPoolKey& key, std::unique_ptr<SmbConnection> connection);

    SmbBackend& m_backend;
    std::mutex m_mutex;
    std::map<SmbPoolKey, std::vector<Entry>> m_idle;
};

SmbPoolKey smb_pool_key(const SmbFileRequest& request);

} // namespace lorvane
