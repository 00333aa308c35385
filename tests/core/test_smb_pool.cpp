/*
 * Runs the connection pool against a scripted backend, with no network and no real waiting. A test
 * queues connect and read answers, calls pool.read, and then checks the result together with what
 * the backend recorded: logins, reads, closed connections and pauses. The answer queues belong to
 * the backend and not to a connection, so a retry on a fresh connection takes the next answer in
 * line. Time passes only through advance and wait, which makes the idle limit and the retry pauses
 * exact.
 */
#include <algorithm>
#include <atomic>
#include <deque>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "smb/smb_pool.h"

using namespace lorvane;
using namespace std::chrono_literals;

namespace {

// One scripted answer of a fake connection: bytes, or a failure text.
struct Answer {
    std::string bytes;
    std::string failure;
};

Answer bytes(std::string text)
{
    return {std::move(text), {}};
}

Answer failure(std::string text)
{
    return {{}, std::move(text)};
}

// A backend whose connections answer from scripts and whose clock only moves
// when a test (or a wait) moves it.
class FakeBackend final : public SmbBackend {
public:
    // Counted under the backend's mutex, but read by the tests without it, so a test with threads
    // has to join them before it looks.
    struct Log {
        int connections = 0;
        int connects = 0;
        int reads = 0;
        int disconnects = 0;
        std::vector<std::string> keys; // host/share/user/domain/pass of each connect
    };

    class Connection final : public SmbConnection {
    public:
        Connection(FakeBackend& backend, SmbLogin login, int number)
            : m_backend(backend)
            , m_login(std::move(login))
            , id(number)
        {
        }
        Result<Unit, std::string> connect(const std::string& share) override
        {
            std::lock_guard lock(m_backend.m_mutex);
            ++m_backend.log.connects;
            m_backend.log.keys.push_back(m_login.host + "/" + share + "/" + m_login.user + "/" + m_login.domain + "/"
                                         + m_login.pass);
            // With nothing queued a connect succeeds, so a test scripts only the connects it wants
            // to fail, or an empty text to let one through in between.
            if (m_backend.connect_answers.empty())
                return Unit{};
            std::string text = m_backend.connect_answers.front();
            m_backend.connect_answers.pop_front();
            if (text.empty())
                return Unit{};
            return fail(std::move(text));
        }
        Result<Bytes, std::string> read(const std::string&, std::uint64_t) override
        {
            Answer answer = bytes("content");
            {
                // The lock must end before the latch below. A reader that waited there with the
                // mutex held would keep the others from arriving, and none would go on.
                std::lock_guard lock(m_backend.m_mutex);
                ++m_backend.log.reads;
                m_backend.readers.push_back(id);
                if (!m_backend.read_answers.empty()) {
                    answer = m_backend.read_answers.front();
                    m_backend.read_answers.pop_front();
                }
            }
            if (m_backend.hold_reads)
                m_backend.hold_reads->arrive_and_wait();
            // A failure text wins over bytes. An answer with neither is a successful read of an
            // empty file, which the pool has to judge for itself.
            if (!answer.failure.empty())
                return fail(answer.failure);
            return Bytes(answer.bytes.begin(), answer.bytes.end());
        }
        Result<Bytes, std::string> read_start(const std::string& path, std::uint64_t count) override
        {
            // Takes from the same queue and counts as a read; the byte limit is ignored, as in
            // read.
            return read(path, count);
        }
        Result<Unit, std::string> disconnect() override
        {
            std::lock_guard lock(m_backend.m_mutex);
            ++m_backend.log.disconnects;
            m_backend.disconnected.push_back(id);
            return Unit{};
        }

    private:
        FakeBackend& m_backend;
        SmbLogin m_login;

    public:
        const int id;
    };

    Result<std::unique_ptr<SmbConnection>, SmbError> new_connection(const SmbLogin& login) override
    {
        std::lock_guard lock(m_mutex);
        // Numbers start at 1 and follow the order of creation, so the lists of ids show whether a
        // connection was reused or replaced.
        const int id = ++log.connections;
        // The connection keeps a reference to this backend, which therefore has to outlive it.
        return std::unique_ptr<SmbConnection>(std::make_unique<Connection>(*this, login, id));
    }
    SmbClock::time_point now() override { return m_now.load(); }
    void wait(SmbClock::duration duration) override
    {
        std::lock_guard lock(m_mutex);
        waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
        // Moves the clock on by the pause instead of sleeping, so retries take no real time while
        // the pool still sees it pass.
        m_now = m_now.load() + duration;
    }
    void advance(SmbClock::duration duration) { m_now = m_now.load() + duration; }

    Log log;
    std::deque<std::string> connect_answers; // "" connects
    std::deque<Answer> read_answers;         // default: "content"
    std::vector<std::chrono::milliseconds> waits;
    std::vector<int> readers;      // connection id of every read
    std::vector<int> disconnected; // connection ids
    // Not owned; while it is null, reads return at once. When set, each read blocks until the
    // latch's full count has arrived.
    std::latch* hold_reads = nullptr;

private:
    std::mutex m_mutex;
    std::atomic<SmbClock::time_point> m_now{SmbClock::time_point{} + 1000h};
};

// Calls with the default password give the same pool key; a test changes one field to get another.
SmbFileRequest request(std::string pass = "pw")
{
    return SmbFileRequest{SmbLogin{"nas", "reader", std::move(pass), "CORP"}, "media", "Books/metadata.db"};
}

std::string text_of(const Bytes& data)
{
    return {data.begin(), data.end()};
}

class Pool : public ::testing::Test {
protected:
    // Declared before the pool, so it is destroyed after it and outlives the connections the pool
    // still holds.
    FakeBackend backend;
    SmbPool pool{backend};
    const SmbPoolKey key = smb_pool_key(request());
};

} // namespace

TEST(PoolEntryKeepable, IdleLimitAndCount)
{
    // The return time is the fetch time minus the idle time, so -5 s means a return 5 seconds
    // after the fetch. The count is of those already kept: 7 leaves room for an eighth, 8 does
    // not.
    const auto fetch = SmbClock::time_point{} + 1000h;
    struct Case {
        SmbClock::duration idle;
        std::size_t kept;
        bool keepable;
    } cases[] = {
        {0s, 0, true},   {89s, 0, true},    {89999ms, 0, true}, // whole seconds: 89.999 s is 89
        {90s, 0, false}, {3600s, 0, false}, {-5s, 0, true},     // returned "after" the fetch: idle 0
        {10s, 7, true},  {10s, 8, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pool_entry_keepable(fetch - c.idle, fetch, c.kept), c.keepable)
            << std::chrono::duration_cast<std::chrono::milliseconds>(c.idle).count() << " ms, kept " << c.kept;
}

TEST_F(Pool, ReusesAnIdleConnectionAndReplacesAStaleOne)
{
    auto first = pool.read(request());
    ASSERT_TRUE(first);
    EXPECT_EQ(text_of(*first), "content");
    EXPECT_EQ(pool.idle_count(key), 1u);

    // One second below the limit. The read gives the connection back and so restarts its idle
    // time; the 90 seconds further down count from here, not from the first read.
    backend.advance(89s);
    ASSERT_TRUE(pool.read(request()));
    EXPECT_EQ(backend.log.connections, 1);
    EXPECT_EQ(backend.log.connects, 1);
    EXPECT_EQ(backend.readers, (std::vector<int>{1, 1}));

    // Idle for 90 seconds since it was given back: closed, then a new login.
    backend.advance(90s);
    ASSERT_TRUE(pool.read(request()));
    EXPECT_EQ(backend.disconnected, std::vector<int>{1});
    EXPECT_EQ(backend.log.connections, 2);
    EXPECT_EQ(backend.readers.back(), 2);
    EXPECT_EQ(pool.idle_count(key), 1u);
    EXPECT_TRUE(backend.waits.empty());
}

TEST_F(Pool, EveryTextOfTheKeyCounts)
{
    ASSERT_TRUE(pool.read(request()));
    // Each copy differs from the first request in one field, "Media" even in letter case alone.
    // Every one must log in anew, which makes 1 + 5 = 6 connections.
    std::vector<SmbFileRequest> others(5, request());
    others[0].login.host = "nas2";
    others[1].share = "Media";
    others[2].login.user = "reader2";
    others[3].login.domain = "CORP2";
    others[4].login.pass = "pw2";
    for (const auto& other : others)
        ASSERT_TRUE(pool.read(other));
    EXPECT_EQ(backend.log.connections, 6);
    EXPECT_EQ(pool.idle_count(key), 1u);
}

TEST_F(Pool, SimultaneousFetchesNeverShareAConnectionAndAtMostEightStayIdle)
{
    ASSERT_TRUE(pool.read(request()));
    // Nine reads in flight at once: one takes the idle connection, eight log
    // in anew; of the nine given back the ninth is dropped.
    std::latch together(9);
    // No read ends before all nine have begun, so no connection comes back early enough to be used
    // twice. Exactly nine reads may run while the latch is set, since its count must not go below
    // zero.
    backend.hold_reads = &together;
    std::vector<std::thread> fetches;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 9; ++i)
        fetches.emplace_back([&] {
            if (pool.read(request()))
                ++succeeded;
        });
    for (auto& fetch : fetches)
        fetch.join();
    EXPECT_EQ(succeeded, 9);
    EXPECT_EQ(backend.log.connections, 9);
    // The first entry is the read that filled the pool. The rest are sorted because the threads
    // arrive in no fixed order; each id once means no connection was shared.
    std::vector<int> readers(backend.readers.begin() + 1, backend.readers.end());
    std::sort(readers.begin(), readers.end());
    EXPECT_EQ(readers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(pool.idle_count(key), 8u);
    // The ninth connection is let go without a disconnect call.
    EXPECT_TRUE(backend.disconnected.empty());
}

TEST_F(Pool, SharingViolationWaitsAndReadsThreeTimes)
{
    for (int i = 0; i < 3; ++i)
        backend.read_answers.push_back(failure("sharing violation (EBUSY): Device or resource busy"));
    auto read = pool.read(request());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, SmbErrorKind::SharingViolation);
    EXPECT_EQ(read.error().text, "sharing violation (EBUSY): Device or resource busy");
    EXPECT_EQ(backend.log.reads, 3);
    // A pause follows each failed read, the third included, so three reads give three pauses and
    // not two.
    EXPECT_EQ(backend.waits, (std::vector<std::chrono::milliseconds>(3, 1000ms)));
    EXPECT_EQ(pool.idle_count(key), 0u);

    // Released after the second read: the file arrives and the connection is pooled.
    backend.waits.clear();
    backend.read_answers.push_back(failure("STATUS_SHARING_VIOLATION"));
    auto later = pool.read(request());
    ASSERT_TRUE(later);
    EXPECT_EQ(backend.waits, std::vector<std::chrono::milliseconds>{1000ms});
    EXPECT_EQ(pool.idle_count(key), 1u);
}

TEST_F(Pool, EmptyFileIsNotFoundAndNotPooled)
{
    backend.read_answers.push_back(bytes(""));
    auto read = pool.read(request());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, SmbErrorKind::NotFound);
    // The read itself succeeded with no bytes; the pool turns that into a failure and does not
    // read again.
    EXPECT_EQ(read.error().text, "empty file");
    EXPECT_EQ(pool.idle_count(key), 0u);
    EXPECT_EQ(backend.log.reads, 1);
}

TEST_F(Pool, DroppedConnectionGetsOneFreshConnection)
{
    ASSERT_TRUE(pool.read(request()));
    // The server dropped the idle connection meanwhile.
    backend.read_answers.push_back(failure("network: Connection reset by peer"));
    // Connection 1 takes the scripted failure; the queue is then empty, so connection 2 reads the
    // default content. The caller sees only the success.
    auto read = pool.read(request());
    ASSERT_TRUE(read);
    EXPECT_EQ(backend.readers, (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(backend.log.connects, 2);
    EXPECT_EQ(pool.idle_count(key), 1u);
    ASSERT_TRUE(pool.read(request()));
    EXPECT_EQ(backend.readers.back(), 2); // the broken one was given up, not pooled

    // A network failure, then an empty file on the fresh connection: Other.
    backend.read_answers.push_back(failure("network: Broken pipe"));
    // The pooled connection 2 takes the first answer and its fresh replacement the second. The
    // same empty file that is NotFound on an undisturbed read counts as Other after a network
    // failure.
    backend.read_answers.push_back(bytes(""));
    auto empty = pool.read(request());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, SmbErrorKind::Other);
    EXPECT_EQ(empty.error().text, "empty file");
    EXPECT_EQ(pool.idle_count(key), 0u);
}

TEST_F(Pool, OtherReadFailuresAreSortedAtOnce)
{
    backend.read_answers.push_back(failure("object_name_not_found (ENOENT): No such file or directory"));
    auto read = pool.read(request());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, SmbErrorKind::NotFound);
    // Only one failure is queued, so a second read would have returned content and hidden the
    // error.
    EXPECT_EQ(backend.log.reads, 1);
    EXPECT_EQ(backend.log.connections, 1);
    EXPECT_TRUE(backend.waits.empty());
    EXPECT_EQ(pool.idle_count(key), 0u);
}

TEST_F(Pool, RefusedConnectIsTriedOnceMoreAfterAPause)
{
    backend.connect_answers = {"network: Connection refused", "network: Connection refused"};
    auto refused = pool.read(request());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SmbErrorKind::Other);
    EXPECT_EQ(refused.error().text, "network: Connection refused");
    EXPECT_EQ(backend.log.connects, 2);
    EXPECT_EQ(backend.log.reads, 0);
    // The single pause lies between the two connects; after the second refusal the pool gives up
    // without waiting again.
    EXPECT_EQ(backend.waits, std::vector<std::chrono::milliseconds>{800ms});

    backend.waits.clear();
    backend.connect_answers = {"network: Connection timed out", ""};
    EXPECT_TRUE(pool.read(request()));
    EXPECT_EQ(backend.waits, std::vector<std::chrono::milliseconds>{800ms});
}

TEST_F(Pool, RefusedLoginIsNotTriedAgain)
{
    // One answer is enough: a second connect would find the queue empty and succeed, and the read
    // would no longer fail.
    backend.connect_answers = {"logon_failure/access_denied (EACCES): Permission denied"};
    auto refused = pool.read(request());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SmbErrorKind::Auth);
    EXPECT_EQ(backend.log.connects, 1);
    EXPECT_TRUE(backend.waits.empty());
    EXPECT_EQ(pool.idle_count(key), 0u);
}
