/*
 * Runs share reads over reused connections. A read takes an idle connection for its key or
 * connects a new one, tries the file, and gives the connection back only after a usable answer;
 * one whose read failed is destroyed. While a read runs, its connection is absent from the idle
 * map and belongs to that read alone, so the mutex has to cover just the map. Network failures and
 * files held open elsewhere are retried under separate limits; what still fails comes back sorted
 * into a kind.
 */
#include "smb/smb_pool.h"

#include "util/text.h"

namespace lorvane {

namespace {

bool names_sharing_violation(const std::string& text)
{
    return ascii_lower(text).find("sharing") != std::string::npos;
}

} // namespace

bool pool_entry_keepable(SmbClock::time_point returned_at, SmbClock::time_point fetch_time, std::size_t kept)
{
    // Whole seconds are compared, cut off rather than rounded: 89.9 s counts as 89 and stays, 90.0
    // s does not. take_idle reads fetch_time before it takes the lock, so another thread may give
    // an entry back after that moment; such an entry counts as idle for 0 s instead of a negative
    // time.
    const auto idle = fetch_time > returned_at
                          ? std::chrono::duration_cast<std::chrono::seconds>(fetch_time - returned_at)
                          : std::chrono::seconds(0);
    return idle < smb_pool_idle_limit && kept < smb_pool_max_idle;
}

SmbPoolKey smb_pool_key(const SmbFileRequest& request)
{
    // The order follows the fields of SmbPoolKey, with the share second and the password last; all
    // five are strings, so a swapped pair would still compile.
    return {request.login.host, request.share, request.login.user, request.login.domain, request.login.pass};
}

SmbPool::SmbPool(SmbBackend& backend)
    : m_backend(backend)
{
}

std::size_t SmbPool::idle_count(const SmbPoolKey& key)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_idle.find(key);
    return found == m_idle.end() ? 0 : found->second.size();
}

Result<Unit, SmbError> SmbPool::smb_connect(SmbConnection& connection, const std::string& share)
{
    auto first = connection.connect(share);
    if (first)
        return Unit{};
    // Only a text that names a network failure earns the second attempt, 800 ms later on the same
    // connection object. Others, such as a refused login, are returned at once.
    if (!is_network_error_text(first.error()))
        return fail(classify_smb_error(first.error()));
    m_backend.wait(smb_reconnect_wait);
    auto second = connection.connect(share);
    if (second)
        return Unit{};
    return fail(classify_smb_error(second.error()));
}

Result<std::unique_ptr<SmbConnection>, SmbError> SmbPool::fresh_connection(const SmbLogin& login,
                                                                           const std::string& share)
{
    auto connection = m_backend.new_connection(login);
    if (!connection)
        return fail(std::move(connection).error());
    auto connected = smb_connect(**connection, share);
    if (!connected)
        return fail(std::move(connected).error());
    return std::move(connection).value();
}

void SmbPool::smb_return_to_pool(const SmbPoolKey& key, std::unique_ptr<SmbConnection> connection)
{
    {
        std::lock_guard lock(m_mutex);
        auto& list = m_idle[key];
        if (list.size() < smb_pool_max_idle) {
            list.push_back(Entry{std::move(connection), m_backend.now()});
            return;
        }
    }
    // Not pooled: released outside the lock, without a log-off.
    connection.reset();
}

Result<Bytes, SmbError> SmbPool::read(const SmbFileRequest& request)
{
    return run(request, FileRead::Whole,
               [&request](SmbConnection& connection) { return connection.read(request.path, request.max_bytes); });
}

Result<Bytes, SmbError> SmbPool::read_start(const SmbFileRequest& request, std::uint64_t count)
{
    return run(request, FileRead::Start,
               [&request, count](SmbConnection& connection) { return connection.read_start(request.path, count); });
}

std::unique_ptr<SmbConnection> SmbPool::take_idle(const SmbPoolKey& key)
{
    const auto fetch_time = m_backend.now();
    std::unique_ptr<SmbConnection> connection;
    std::vector<std::unique_ptr<SmbConnection>> stale;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_idle.find(key);
        if (found != m_idle.end()) {
            // The list is moved out and rebuilt from the entries that stay, so no entry whose
            // connection was moved away is left in the map.
            std::vector<Entry> list = std::move(found->second);
            std::vector<Entry> staying;
            // Newest first: the last entry was given back most recently.
            for (auto entry = list.rbegin(); entry != list.rend(); ++entry) {
                // The connection being taken is not in `staying` and so does not count as kept: of
                // eight fresh entries one is handed out and seven stay.
                const bool keepable = pool_entry_keepable(entry->returned_at, fetch_time, staying.size());
                if (!connection && keepable)
                    connection = std::move(entry->connection);
                else if (keepable)
                    staying.push_back(std::move(*entry));
                else
                    stale.push_back(std::move(entry->connection));
            }
            found->second = std::move(staying);
        }
    }
    // Logging off may wait on the server, so it happens after the lock is released. Its result is
    // ignored because the connection is destroyed either way.
    for (auto& old : stale) {
        (void)old->disconnect();
        old.reset();
    }
    return connection;
}

Result<Bytes, SmbError> SmbPool::run(const SmbFileRequest& request, FileRead kind, const ReadOnConnection& read)
{
    const SmbPoolKey key = smb_pool_key(request);
    std::unique_ptr<SmbConnection> connection = take_idle(key);
    if (!connection) {
        auto fresh = fresh_connection(request.login, request.share);
        if (!fresh)
            return fail(std::move(fresh).error());
        connection = std::move(fresh).value();
    }

    // Only a whole file must hold something; the start of a missing or
    // empty file is no bytes.
    const auto answered = [kind](const Result<Bytes, std::string>& bytes) {
        return bytes && (kind == FileRead::Start || !bytes->empty());
    };

    std::string failure;
    bool empty = false;
    // At most three reads on this connection, repeated only while the failure is a sharing
    // violation, with a one-second wait before the next. A usable answer returns from inside the
    // loop.
    for (int reads = 1; reads <= smb_sharing_reads; ++reads) {
        auto bytes = read(*connection);
        if (answered(bytes)) {
            smb_return_to_pool(key, std::move(connection));
            return std::move(bytes).value();
        }
        if (bytes) {
            empty = true;
            break;
        }
        failure = std::move(bytes).error();
        if (!names_sharing_violation(failure))
            break;
        m_backend.wait(smb_sharing_wait);
    }
    // A connection whose read failed is never pooled again.
    connection.reset();

    // Checked before `failure`, which may still hold the text of an earlier sharing violation when
    // a later read came back empty.
    if (empty)
        return fail(SmbError{SmbErrorKind::NotFound, "empty file"});

    // fresh_connection may itself connect twice, but the file is read only once here: a sharing
    // violation on this read is returned without another wait.
    if (is_network_error_text(failure)) {
        // The server may have dropped a pooled connection: one fresh try.
        auto fresh = fresh_connection(request.login, request.share);
        if (!fresh)
            return fail(std::move(fresh).error());
        auto bytes = read(**fresh);
        if (answered(bytes)) {
            smb_return_to_pool(key, std::move(fresh).value());
            return std::move(bytes).value();
        }
        failure = bytes ? std::string("empty file") : std::move(bytes).error();
    }
    return fail(classify_smb_error(failure));
}

} // namespace lorvane
