// Library reads over a real smbd, started around this program by
// tests/rigs/smb_rig.sh (which exports the LORVANE_SMB_* variables).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsmbclient.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "ffi_test_support.h"
#include "image_fixture.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"
#include "smb/smb_read.h"
#include "smb/smb_worker_backend.h"
#include "smb_status.h"
#include "worker_processes.h"

using nlohmann::json;
using namespace lorvane::fixtures;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An unset variable and an empty one both give "", so callers need only test empty(). Building a
// std::string straight from getenv's null pointer would be undefined behaviour.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Each member fills itself from the environment when the object is built. A variable that is not
// set leaves its member empty, and an empty host is what the fixture takes to mean that no rig is
// running.
struct Rig {
    std::string host = env("LORVANE_SMB_HOST");
    std::string share = env("LORVANE_SMB_SHARE");
    std::string user = env("LORVANE_SMB_USER");
    std::string pass = env("LORVANE_SMB_PASS");
    fs::path dir = env("LORVANE_SMB_DIR");
    std::string conf = env("LORVANE_SMB_CONF");
    fs::path other_dir = env("LORVANE_SMB_OTHER_DIR");
};

// The static is built on the first call, so the environment is read once. C++ makes that
// initialization thread-safe, which matters because fetch threads also call this.
const Rig& rig()
{
    static const Rig instance;
    return instance;
}

// Folder and book names with the characters an address must encode.
const std::string remote_dir = "Calibre 50% #2/O'Neil é";

json share_config(json changes = json::object())
{
    json config{{"source", "smb"},    {"host", rig().host}, {"share", rig().share}, {"remote_dir", remote_dir},
                {"user", rig().user}, {"pass", rig().pass}, {"domain", ""}};
    config.update(changes);
    return config;
}

// Writes through the local file system, into the directories smbd serves. The stream closes on
// return, so the bytes are in the file before the test goes on to read it over the share.
void write_file(const fs::path& file, const std::vector<std::uint8_t>& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file of the given size without writing its bytes (a hole).
void write_sparse(const fs::path& file, std::uintmax_t size)
{
    // resize_file needs an existing file, so an empty one is made first. Truncating also drops the
    // content of an earlier run, which leaves a file that reads as zeros from end to end.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(file, size);
}

// A file that cannot be opened gives an empty vector, the same as an empty file. Callers that must
// tell the two apart check for existence first.
std::vector<std::uint8_t> read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The picture is copied out before the library's buffer goes back through lorvane_free_bytes, so
// the result stays valid on its own. A null data pointer means no cover and becomes nullopt, with
// nothing to free.
std::optional<std::vector<std::uint8_t>> cover(const std::string& source, const std::string& location)
{
    lorvane_bytes buffer = lorvane_cover(source.c_str(), location.c_str(), 0, 0);
    if (!buffer.data)
        return std::nullopt;
    std::vector<std::uint8_t> copy(buffer.data, buffer.data + buffer.len);
    lorvane_free_bytes(buffer);
    return copy;
}

// An answer without "error" is recorded as a failure but does not stop the test. The empty string
// returned then also fails the caller's comparison, which shows the text that was expected.
std::string error_of(const json& config)
{
    const json answer = take_json(lorvane_count_books(config.dump().c_str()));
    EXPECT_TRUE(answer.contains("error")) << answer.dump();
    return answer.value("error", "");
}

// Asks the rig's own smbd by passing its configuration. The list has one entry per connection, so
// its size is the connection count and its pids can be watched or signalled.
std::vector<long> tree_connection_pids(const std::string& share)
{
    return smbstatus::tree_connection_pids(rig().conf, share);
}

// The one process that started serving the share since `before` was listed.
long new_tree_connection(const std::string& share, const std::vector<long>& before)
{
    // 0 stands for "no new connection", which works because it is not the pid of a serving
    // process. A second new pid fails the expectation below, as a test could then no longer tell
    // which server is its own.
    long found = 0;
    for (long pid : tree_connection_pids(share)) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) {
            EXPECT_EQ(found, 0) << "more than one new connection to " << share;
            found = pid;
        }
    }
    return found;
}

// Bytes a process has read so far (files included).
std::uint64_t bytes_read_by(long pid)
{
    // The file holds one "name: number" pair per line, which the loop reads two tokens at a time
    // until it meets rchar. For a process that has ended the file cannot be opened, so the loop
    // does not run and the result is 0.
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return 0;
}

using ReadResult = lorvane::Result<std::vector<std::uint8_t>, lorvane::SmbError>;

// What a read gave although a process it depended on was killed. When finished_first is true the
// kill came too late to interrupt anything, so tests must check it before drawing conclusions from
// `read`.
struct CutRead {
    ReadResult read;
    bool finished_first = false; // the read was whole before the cut
};

// Reads a file on a thread of its own and kills `victim` once the serving
// process `server` has read 8 MiB more (part of the file has gone out), or
// the read has finished.
CutRead read_killing_midway(const lorvane::SmbFileRequest& request, long server, pid_t victim)
{
    // Sampled before the reader starts, so that nothing sent for this request is missed. With
    // 1,000,000 bytes already read by the server, the kill comes at 9,388,608 or more.
    const std::uint64_t start = bytes_read_by(server);
    std::optional<ReadResult> read;
    std::atomic<bool> finished = false;
    std::thread reader([&] {
        read = lorvane::smb_read_pooled(request);
        finished = true;
    });
    // Polls every 200 microseconds to catch the transfer while it is under way. The check of
    // `finished` ends the loop when the read fails early or the server exits, since the count
    // would then stay below the mark.
    while (!finished && bytes_read_by(server) < start + 8 * 1048576)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Taken before the kill, because a read that recovers from it sets `finished` as well.
    const bool finished_first = finished;
    EXPECT_EQ(kill(victim, SIGKILL), 0);
    // The thread writes `read` through a reference to this frame, so it must have ended before the
    // result is moved out.
    reader.join();
    return {std::move(*read), finished_first};
}

// The count is signed so that it compares cleanly with sums such as before + 1.
int tree_connections(const std::string& share)
{
    return static_cast<int>(tree_connection_pids(share).size());
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Puts one library on the share for the whole suite and skips each test when there is no rig. The
// tests share those files: additions go into folders of their own, and a test that disturbs the
// library itself must restore it, as the journal test does.
class ShareLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without a rig the directory is empty and library() would be a path relative to the
        // working directory, which the remove_all below would then delete from.
        if (rig().host.empty())
            return;
        LibrarySpec spec;
        BookSpec a;
        // The three books cover what may differ between a local and a share read: accents and
        // signs in the title, a JPEG and a PNG cover, a book with no cover, two authors, no series
        // index, and titles that differ only in case.
        a.title = "50% #1 Été";
        a.authors = {"Flann O'Brien"};
        a.series = "Cycle";
        a.tags = {"Fantasy", "Épique"};
        a.publisher = "Tor";
        a.comments = "<p>Tom &amp; Jerry</p>";
        a.has_cover = true;
        a.formats = {"EPUB"};
        a.files = {{"cover.jpg", make_picture(PictureKind::Jpeg, 60, 90)}};
        BookSpec b;
        b.title = "Alpha";
        b.authors = {"Ann Archer", "Bo Bell"};
        b.series_index = std::nullopt;
        BookSpec c;
        c.title = "alpha";
        c.authors = {"Ann Archer"};
        c.has_cover = true;
        c.files = {{"cover.jpg", make_picture(PictureKind::Png, 40, 40)}};
        spec.books = {a, b, c};
        // Clears what an earlier run left, so that the counts of three books and two covers hold.
        fs::remove_all(library());
        write_library(library(), spec);
    }

    // Skipping here keeps the test body from running, so the bodies may take it that every rig
    // setting they use was exported.
    void SetUp() override
    {
        if (rig().host.empty())
            GTEST_SKIP() << "needs the smbd rig (tests/rigs/smb_rig.sh)";
    }

    // The local path of the folder that the share offers as remote_dir. Tests write here and read
    // the same files back over SMB.
    static fs::path library() { return rig().dir / remote_dir; }
};

// The answer with every location's library prefix replaced by "LIB/".
std::string without_locations(std::string answer, const std::string& prefix)
{
    // Dumping the prefix as JSON gives it the same escapes as in the answer. Keeping the opening
    // quote limits matches to strings that begin with the prefix: "/srv/lib/Ann/A (1)" becomes
    // "LIB/Ann/A (1)", while the same path in the middle of a text stays as it is.
    std::string quoted = json(prefix).dump();
    quoted.pop_back(); // keep the opening quote, drop the closing one
    for (std::size_t at = answer.find(quoted); at != std::string::npos; at = answer.find(quoted, at))
        answer.replace(at, quoted.size(), "\"LIB/");
    return answer;
}

} // namespace

// Runs each call against both sources and compares the raw text, so the order of rows and keys
// counts as well as the values.
TEST_F(ShareLibrary, RowsEqualTheLocalReadExceptLocations)
{
    const std::string local = local_source(library());
    const std::string share = share_config().dump();
    const std::string local_prefix = library().string() + "/";
    // remote_dir goes in unencoded: locations in the answers carry its spaces, % and # as they
    // are.
    const std::string share_prefix = "smb://" + rig().host + "/" + rig().share + "/" + remote_dir + "/";

    using Call = std::function<char*(const std::string&)>;
    const std::vector<std::pair<std::string, Call>> calls = {
        {"books", [](const std::string& s) { return lorvane_books(s.c_str(), nullptr, false, false, false); }},
        {"books by author, descending",
         [](const std::string& s) { return lorvane_books(s.c_str(), "alpha", true, true, false); }},
        {"browse authors", [](const std::string& s) { return lorvane_browse(s.c_str(), "authors", false, false); }},
        {"browse series", [](const std::string& s) { return lorvane_browse(s.c_str(), "series", false, false); }},
        {"browse tags", [](const std::string& s) { return lorvane_browse(s.c_str(), "tags", false, false); }},
        {"search", [](const std::string& s) { return lorvane_search(s.c_str(), R"({"query":"O'Brien"})"); }},
        {"count", [](const std::string& s) { return lorvane_count_books(s.c_str()); }},
        {"detail", [](const std::string& s) { return lorvane_book_detail(s.c_str(), 1); }},
    };
    for (const auto& [name, call] : calls) {
        const std::string from_share = take(call(share));
        // Without this check, two equal error answers would pass as equal reads.
        EXPECT_NE(from_share.find("\"ok\""), std::string::npos) << name << ": " << from_share;
        EXPECT_EQ(without_locations(from_share, share_prefix), without_locations(take(call(local)), local_prefix))
            << name;
    }
    // The locations themselves point into the share.
    const json rows = take_json(lorvane_books(share.c_str(), nullptr, false, false, false)).at("ok");
    // The loop below would pass on an empty list, so the number of rows is settled first.
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows)
        EXPECT_EQ(row.at("path").get<std::string>().rfind(share_prefix, 0), 0u) << row.dump();
}

TEST_F(ShareLibrary, CoversComeFromTheLibraryShareOnly)
{
    const std::string share = share_config().dump();
    const json rows = take_json(lorvane_books(share.c_str(), nullptr, false, false, false)).at("ok");
    int covers = 0;
    for (const auto& row : rows) {
        const std::string location = row.at("path");
        const std::string folder = location.substr(location.find(remote_dir) + remote_dir.size() + 1);
        const fs::path file = library() / folder / "cover.jpg";
        auto found = cover(share, location);
        if (fs::exists(file)) {
            ASSERT_TRUE(found) << location;
            EXPECT_EQ(*found, read_file(file)) << location;
            ++covers;
        } else {
            EXPECT_FALSE(found) << location;
        }
    }
    // Two of the three books have a cover, which shows that both branches above were taken.
    EXPECT_EQ(covers, 2);

    // The same folder with a cover on another share of the server: that
    // share is not the library's, so the library's login reads nothing there.
    ASSERT_FALSE(rig().other_dir.empty());
    write_file(rig().other_dir / "Someone/Book (9)/cover.jpg", make_picture(PictureKind::Jpeg, 30, 30));
    // The same folder also exists inside the library, so a lookup that ignored the share's name
    // and went by the folder alone would find a picture and fail the test.
    write_file(library() / "Someone/Book (9)/cover.jpg", make_picture(PictureKind::Jpeg, 30, 30));
    const int before = tree_connections("other");
    EXPECT_FALSE(cover(share, "smb://" + rig().host + "/other/Someone/Book (9)"));
    // An unchanged count shows that the other share was not even connected to, which an empty
    // result alone would not prove.
    EXPECT_EQ(tree_connections("other"), before);

    // A cover larger than any picture the core takes is not fetched.
    write_sparse(library() / "Big/Cover (10)/cover.jpg", 48 * 1024 * 1024 + 1);
    EXPECT_FALSE(cover(share, "smb://" + rig().host + "/" + rig().share + "/" + remote_dir + "/Big/Cover (10)"));
}

TEST_F(ShareLibrary, ConsecutiveReadsShareOneConnection)
{
    ASSERT_FALSE(rig().other_dir.empty());
    // 3 MiB and 17 bytes, 3,145,745 in all, so that the last piece of a read in round blocks is a
    // short one.
    write_file(rig().other_dir / "pooled/file.bin", std::vector<std::uint8_t>(3 * 1048576 + 17, 7));
    const lorvane::SmbFileRequest request{{rig().host, rig().user, rig().pass, ""}, "other", "pooled/file.bin"};
    const int before = tree_connections("other");
    for (int i = 0; i < 5; ++i) {
        auto read = lorvane::smb_read_pooled(request);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(read->size(), 3u * 1048576 + 17);
        // Checked after each read: the first one opens the connection and the other four must
        // leave the count where it is.
        EXPECT_EQ(tree_connections("other"), before + 1) << "read " << i;
    }
    // The server drops the idle connection: the next read logs in anew.
    const auto serving = tree_connection_pids("other");
    // The kill below takes the first pid listed, so it must be the only one. This needs a share
    // with no connection open when the test starts.
    ASSERT_EQ(serving.size(), 1u);
    ASSERT_EQ(kill(static_cast<pid_t>(serving.front()), SIGTERM), 0);
    // Waits up to 5 seconds (100 times 50 ms) for the old server to leave the listing. Otherwise
    // the final count could include both the old connection and the new one.
    for (int i = 0; i < 100 && tree_connections("other") > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto again = lorvane::smb_read_pooled(request);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(again->size(), 3u * 1048576 + 17);
    EXPECT_EQ(tree_connections("other"), before + 1);

    // Another login name is another connection.
    auto other = request;
    // Only the domain differs, and that is enough for a second connection beside the first. Later
    // tests rely on this, each using a domain of its own to get a connection it does not share.
    other.login.domain = "WORKGROUP";
    ASSERT_TRUE(lorvane::smb_read_pooled(other));
    EXPECT_EQ(tree_connections("other"), before + 2);
}

TEST_F(ShareLibrary, ParallelFetchesEachGetTheirOwnFile)
{
    // Six fetches at once, as the cover pipeline runs them: the client library
    // is used from six threads, one call at a time, and every file arrives whole.
    constexpr int fetches = 6;
    // Each file has its own length and its own fill byte, so swapped, cut or mixed data shows up.
    // File 3 is 2,097,152 + 3,000 bytes, each of them 3.
    for (int i = 0; i < fetches; ++i)
        write_file(rig().dir / "parallel" / (std::to_string(i) + ".bin"),
                   std::vector<std::uint8_t>(2 * 1048576 + 1000 * i, static_cast<std::uint8_t>(i)));
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes only its own element and the vector does
    // not move under them. It is read after the joins.
    std::vector<std::string> faults(fetches);
    for (int i = 0; i < fetches; ++i)
        threads.emplace_back([&, i] {
            // `i` is captured by value, since the loop variable changes while the threads run.
            const lorvane::SmbFileRequest request{{rig().host, rig().user, rig().pass, ""},
                                                  rig().share,
                                                  "parallel/" + std::to_string(i) + ".bin"};
            // Repeating the read lets a later round use a connection that an earlier one left in
            // the pool.
            for (int round = 0; round < 3; ++round) {
                auto read = lorvane::smb_read_pooled(request);
                if (!read)
                    faults[i] = read.error().text;
                else if (*read != std::vector<std::uint8_t>(2 * 1048576 + 1000 * i, static_cast<std::uint8_t>(i)))
                    faults[i] = "wrong bytes";
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < fetches; ++i)
        EXPECT_EQ(faults[i], "") << "fetch " << i;
}

TEST_F(ShareLibrary, ConnectionKilledMidReadIsReadAgainOnAFreshOne)
{
    // Far more than the 8 MiB after which the kill comes, to leave time for it to land while the
    // file is still on its way.
    constexpr std::uintmax_t size = 128 * 1048576;
    write_sparse(rig().other_dir / "reset/metadata.db", size);
    write_file(rig().other_dir / "reset/small.bin", std::vector<std::uint8_t>(1000, 5));
    const lorvane::SmbLogin login{rig().host, rig().user, rig().pass, "RESET"};
    const auto before = tree_connection_pids("other");
    // The small read opens and pools the connection, so the pid of its server is known before the
    // large read reuses it.
    ASSERT_TRUE(lorvane::smb_read_pooled({login, "other", "reset/small.bin"}));
    const long server = new_tree_connection("other", before);
    ASSERT_NE(server, 0);

    // The serving process dies once it has sent part of the file.
    const CutRead cut = read_killing_midway({login, "other", "reset/metadata.db"}, server, static_cast<pid_t>(server));

    // Had the file already arrived, the checks below would pass without any recovery having taken
    // place.
    ASSERT_FALSE(cut.finished_first) << "the whole file arrived before the server could be killed";
    ASSERT_TRUE(cut.read) << cut.read.error().text;
    EXPECT_EQ(cut.read->size(), size);
    // Compared with the same `before`, which holds neither the killed server nor its successor. If
    // the killed one were still listed, the helper would report two new connections.
    const long fresh = new_tree_connection("other", before);
    EXPECT_NE(fresh, 0);
    EXPECT_NE(fresh, server);
}

// Whether a connection to the server holds bytes that smbd has not read: a
// running smbd reads its requests at once, a stopped one leaves them queued.
bool unread_bytes_at_smbd()
{
    // "sl local_address rem_address st tx_queue:rx_queue ...", addresses and
    // queues in hex; port 445 is 01BD, an open connection's state 01.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Drops the line of column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        char local[64] = {};
        unsigned state = 0;
        unsigned long sending = 0;
        unsigned long unread = 0;
        // From "0: 0100007F:01BD 0100007F:C350 01 00000000:0000001A" this takes local
        // "0100007F:01BD", state 1, sending 0 and unread 26. The row number and remote address are
        // matched but not stored, so a full match counts 4. Testing the local port picks smbd's
        // end of the connection, not the client's.
        if (std::sscanf(line.c_str(), " %*s %63s %*s %x %lx:%lx", local, &state, &sending, &unread) == 4
            && std::string(local).ends_with(":01BD") && state == 1 && unread > 0)
            return true;
    }
    return false;
}

// Counts only workers that belong to this process. Tests list them before and after a step and
// compare.
std::vector<pid_t> my_workers()
{
    return workerprocs::share_workers_of(getpid());
}

// The one worker started since `before` was listed, or 0.
pid_t new_worker(const std::vector<pid_t>& before)
{
    // Returns the first pid that was not listed before and does not check for a second, so callers
    // should start one worker at a time.
    for (pid_t pid : my_workers())
        if (std::find(before.begin(), before.end(), pid) == before.end())
            return pid;
    return 0;
}

TEST_F(ShareLibrary, AStoppedServerHoldsBackOnlyItsOwnFetch)
{
    // The two files differ in length and fill byte, so neither fetch can pass with the other's
    // data.
    write_file(rig().other_dir / "stopped/a.bin", std::vector<std::uint8_t>(5000, 1));
    write_file(rig().dir / "awake/b.bin", std::vector<std::uint8_t>(7000, 2));
    const lorvane::SmbLogin sleeping{rig().host, rig().user, rig().pass, "SLEEPING"};
    const lorvane::SmbLogin awake{rig().host, rig().user, rig().pass, "AWAKE"};
    const auto before = tree_connection_pids("other");
    // Opens the sleeper's connection while its server still runs, which yields the pid to stop.
    // The second fetch will then reuse this connection.
    ASSERT_TRUE(lorvane::smb_read_pooled({sleeping, "other", "stopped/a.bin"}));
    const long server = new_tree_connection("other", before);
    ASSERT_NE(server, 0);

    // The NAS falls asleep with a request of ours on its desk.
    ASSERT_EQ(kill(static_cast<pid_t>(server), SIGSTOP), 0);
    std::atomic<bool> stalled_answered = false;
    std::optional<ReadResult> stalled;
    std::thread sleeper([&] {
        stalled = lorvane::smb_read_pooled({sleeping, "other", "stopped/a.bin"});
        stalled_answered = true;
    });
    // Only once the sleeping server holds that request does the other fetch begin.
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    // The loop ends when the request is queued at the stopped server, when the fetch has returned
    // after all, or after 30 seconds. `held` records whether it was the first of these, and is
    // asserted further down.
    bool held = false;
    while (!(held = unread_bytes_at_smbd()) && !stalled_answered && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto healthy = lorvane::smb_read_pooled({awake, rig().share, "awake/b.bin"});
    // Must be read before the server is woken: after SIGCONT the stalled fetch completes too, and
    // the order could no longer be told.
    const bool stalled_first = stalled_answered;
    ASSERT_EQ(kill(static_cast<pid_t>(server), SIGCONT), 0);
    // Joined before the results are asserted, because a fatal assertion returns from the test and
    // destroying a thread that is still joinable ends the program.
    sleeper.join();

    ASSERT_TRUE(held) << "the sleeping server never received the fetch";
    ASSERT_TRUE(healthy) << healthy.error().text;
    EXPECT_EQ(*healthy, std::vector<std::uint8_t>(7000, 2));
    EXPECT_FALSE(stalled_first) << "the other share's fetch waited for the sleeping server";
    ASSERT_TRUE(stalled && *stalled) << stalled->error().text;
    EXPECT_EQ(stalled->value(), std::vector<std::uint8_t>(5000, 1));
    // Answered by the server it waited for, once awake: never given up.
    const auto serving = tree_connection_pids("other");
    // The same pid still serves the share, and the next line shows that no other connection was
    // opened, so the fetch waited and did not start over.
    EXPECT_EQ(std::count(serving.begin(), serving.end(), server), 1);
    EXPECT_EQ(new_tree_connection("other", before), server);
}

TEST_F(ShareLibrary, AWorkerKilledMidReadIsReplacedByAFreshOne)
{
    constexpr std::uintmax_t size = 128 * 1048576;
    write_sparse(rig().other_dir / "killed/metadata.db", size);
    write_file(rig().other_dir / "killed/small.bin", std::vector<std::uint8_t>(1000, 6));
    const lorvane::SmbLogin login{rig().host, rig().user, rig().pass, "KILLED"};
    // Workers and servers are listed separately: the worker is a process of this program and will
    // be killed, while the server's read count tells when to do it.
    const auto workers_before = my_workers();
    const auto servers_before = tree_connection_pids("other");
    // The connection is made and pooled first, so that its worker and server
    // are known before the large read begins.
    ASSERT_TRUE(lorvane::smb_read_pooled({login, "other", "killed/small.bin"}));
    const long server = new_tree_connection("other", servers_before);
    ASSERT_NE(server, 0);
    const pid_t worker = new_worker(workers_before);
    ASSERT_NE(worker, 0);

    // The worker dies once part of the file has gone through it.
    const CutRead cut = read_killing_midway({login, "other", "killed/metadata.db"}, server, worker);

    ASSERT_FALSE(cut.finished_first) << "the whole file arrived before the worker could be killed";
    ASSERT_TRUE(cut.read) << cut.read.error().text;
    EXPECT_EQ(cut.read->size(), size);
    // A read that succeeds after its worker died must have gone through another one, so a pid that
    // is neither in the old list nor the killed one is expected.
    const pid_t fresh = new_worker(workers_before);
    EXPECT_NE(fresh, 0);
    EXPECT_NE(fresh, worker);
    const auto now = my_workers();
    // A killed child stays in the process table until its parent waits for it.
    EXPECT_EQ(std::count(now.begin(), now.end(), worker), 0) << "the killed worker was not reaped";
}

// The real workers on a clock a test moves.
class ShiftedClockBackend final : public lorvane::SmbWorkerBackend {
public:
    // Only the time is changed; everything else comes from the real backend. Raising `shift` makes
    // pooled connections look older without any waiting.
    lorvane::SmbClock::time_point now() override { return SmbWorkerBackend::now() + shift; }
    std::chrono::seconds shift{0};
};

TEST_F(ShareLibrary, NoWorkerOutlivesItsConnection)
{
    write_file(rig().other_dir / "idle/file.bin", std::vector<std::uint8_t>(3000, 3));
    const lorvane::SmbLogin login{rig().host, rig().user, rig().pass, ""};
    ShiftedClockBackend backend;
    // A pool of the test's own, apart from the one behind smb_read_pooled. The backend is declared
    // first so that it is destroyed after the pool that uses it.
    lorvane::SmbPool pool(backend);
    const auto before = my_workers();

    // Given up after a failed read.
    auto missing = pool.read({login, "other", "idle/missing.bin"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, lorvane::SmbErrorKind::NotFound);
    // Equal lists mean that the failed read left no worker behind and that none of the earlier
    // ones went away.
    EXPECT_EQ(my_workers(), before);

    // Pooled, then idle for 90 seconds: closed by the next fetch, which
    // starts a fresh worker.
    ASSERT_TRUE(pool.read({login, "other", "idle/file.bin"}));
    const pid_t pooled = new_worker(before);
    ASSERT_NE(pooled, 0);
    // One second past the 90 after which an idle connection is given up.
    backend.shift = std::chrono::seconds(91);
    ASSERT_TRUE(pool.read({login, "other", "idle/file.bin"}));
    const auto after = my_workers();
    // One more than at the start, not two: the fresh worker replaced the pooled one.
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), pooled), 0);
    EXPECT_TRUE(workerprocs::has_ended(pooled));
}

TEST_F(ShareLibrary, FailuresReachTheUserAsMessages)
{
    // A folder with no database and a database of zero bytes give the same advice to the user but
    // a different last line: object_name_not_found for the first, "empty file" for the second.
    fs::create_directories(rig().dir / "No Database");
    write_file(rig().dir / "Empty Library/metadata.db", {});
    const std::string at = "smb://" + rig().host + "/";
    struct Case {
        json changes;
        std::string starts;
    } cases[] = {
        {{{"share", "nosuch"}},
         "Calibre database not found at " + at + "nosuch/" + remote_dir
             + "/metadata.db.\nCheck Settings → SMB server and Calibre path.\nobject_name_not_found"},
        {{{"remote_dir", "/Missing Folder/"}},
         "Calibre database not found at " + at
             + "books/Missing Folder/metadata.db.\nCheck Settings → SMB server "
               "and Calibre path.\nobject_name_not_found"},
        {{{"remote_dir", "No Database"}},
         "Calibre database not found at " + at
             + "books/No Database/metadata.db.\nCheck Settings → SMB server and "
               "Calibre path.\nobject_name_not_found"},
        {{{"remote_dir", "Empty Library"}},
         "Calibre database not found at " + at
             + "books/Empty Library/metadata.db.\nCheck Settings → SMB server "
               "and Calibre path.\nempty file"},
        {{{"pass", "Wrong-Pa55word"}},
         "SMB login failed for " + at + "books/" + remote_dir
             + "/metadata.db.\nCheck Settings → SMB user and password.\nlogon_failure/access_denied"},
        {{{"user", "nobody-here"}},
         "SMB login failed for " + at + "books/" + remote_dir
             + "/metadata.db.\nCheck Settings → SMB user and password.\nlogon_failure/access_denied"},
    };
    // Only the start of each message is compared, so text after it may vary. The expected
    // addresses name the share "books", which the rig must therefore export. The slashes around
    // "/Missing Folder/" do not appear in the address.
    for (const auto& c : cases) {
        const std::string message = error_of(share_config(c.changes));
        EXPECT_EQ(message.rfind(c.starts, 0), 0u) << c.changes.dump() << "\n" << message;
        // Neither the wrong password nor the rig's real one may show up in a text meant for the
        // user.
        EXPECT_EQ(message.find("Wrong-Pa55word"), std::string::npos) << message;
        EXPECT_EQ(message.find(rig().pass), std::string::npos) << message;
    }
}

TEST_F(ShareLibrary, HugeDatabaseIsRefusedWithoutReadingIt)
{
    // 536,870,912 bytes is 512 times 1,048,576. The refusal must quote this exact number, which
    // shows that the size was learned from the server.
    write_sparse(rig().dir / "Huge/metadata.db", 536870912);
    const auto start = Clock::now();
    EXPECT_EQ(error_of(share_config({{"remote_dir", "Huge"}})), "Calibre database unreadable: unusable size 536870912");
    // Not read whole: a 512 MiB transfer would take far longer than this.
    EXPECT_LT(seconds_since(start), 10.0);
}

TEST_F(ShareLibrary, NothingListeningIsTriedTwiceThenUnreachable)
{
    // Inside the rig's network namespace nothing listens on 127.0.0.2.
    const auto start = Clock::now();
    // With an empty remote_dir the database sits at the top of the share, and the expected address
    // has a single slash between "books" and "metadata.db".
    const std::string message = error_of(share_config({{"host", "127.0.0.2"}, {"remote_dir", ""}}));
    // A refused connection fails at once, so this much elapsed time can only come from the pause
    // between two attempts.
    EXPECT_GE(seconds_since(start), 0.8); // the pause before the second connect
    EXPECT_EQ(message, "Could not reach the Calibre database at smb://127.0.0.2/books/metadata.db.\nnetwork: "
                       "Connection refused");
}

TEST_F(ShareLibrary, FileHeldOpenDenyAllIsASharingViolation)
{
    // A copy of the real database, so that the count at the end can succeed once the file is free.
    write_file(rig().dir / "Held/metadata.db", read_file(library() / "metadata.db"));

    // Another client holds the file open and lets nobody else open it.
    SMBCCTX* holder = nullptr;
    SMBCFILE* held = nullptr;
    {
        holder = smbc_new_context();
        ASSERT_NE(holder, nullptr);
        smbc_setDebug(holder, 0);
        // Set before the context is initialized and the file opened, so that the open below
        // already denies access to others.
        smbc_setOptionOpenShareMode(holder, SMBC_SHAREMODE_DENY_ALL);
        ASSERT_NE(smbc_init_context(holder), nullptr);
        // libsmbclient takes a plain function pointer here, so the lambda cannot capture and gets
        // the login through rig(). snprintf keeps each value within the buffer length it was
        // given, terminator included.
        smbc_setFunctionAuthDataWithContext(holder, [](SMBCCTX*, const char*, const char*, char*, int, char* user,
                                                       int user_length, char* pass, int pass_length) {
            std::snprintf(user, static_cast<std::size_t>(user_length), "%s", rig().user.c_str());
            std::snprintf(pass, static_cast<std::size_t>(pass_length), "%s", rig().pass.c_str());
        });
        const std::string url = "smb://" + rig().host + "/" + rig().share + "/Held/metadata.db";
        held = smbc_getFunctionOpen(holder)(holder, url.c_str(), O_RDONLY, 0);
        ASSERT_NE(held, nullptr) << std::strerror(errno);
    }

    const auto start = Clock::now();
    const std::string message = error_of(share_config({{"remote_dir", "Held"}}));
    EXPECT_GE(seconds_since(start), 3.0); // three reads, each followed by a one-second wait
    EXPECT_EQ(message, "Could not reach the Calibre database at smb://" + rig().host
                           + "/books/Held/metadata.db.\nsharing violation: sharing violation (EBUSY): Device or "
                             "resource busy");

    // The file is closed before its context is freed, as the close goes through that context.
    smbc_getFunctionClose(holder)(holder, held);
    smbc_free_context(holder, 1);
    // The same settings now succeed, which shows that the open handle alone caused the refusal.
    const json answer = take_json(lorvane_count_books(share_config({{"remote_dir", "Held"}}).dump().c_str()));
    EXPECT_EQ(answer, json::parse(R"({"ok":{"books":3}})"));
}

// Whether another program writes the library is asked of the share too: the
// start of a file (none for a missing one) over the pooled connection, and a
// live journal beside the library refuses its read until it is gone.
TEST_F(ShareLibrary, ALiveJournalOnTheShareRefusesTheReadUntilItEnds)
{
    const lorvane::SmbFileRequest db{{rig().host, rig().user, rig().pass, ""},
                                     rig().share,
                                     remote_dir + "/metadata.db"};
    auto header = lorvane::smb_read_start_pooled(db, 16);
    ASSERT_TRUE(header) << header.error().text;
    // The text has 15 characters; the length of 16 takes in its terminating zero, which is part of
    // the header.
    EXPECT_EQ(std::string(header->begin(), header->end()), std::string("SQLite format 3", 16));
    auto journal = db;
    // SQLite names its rollback journal by adding this suffix to the database's full file name.
    // The login is copied along with the request, so the pooled connection serves this read too.
    journal.path += "-journal";
    auto missing = lorvane::smb_read_start_pooled(journal, 8);
    // A file that does not exist counts as a successful read of no bytes, so callers can tell "no
    // journal" from a share that could not be asked.
    ASSERT_TRUE(missing) << missing.error().text;
    EXPECT_TRUE(missing->empty());

    const std::string fresh = share_config({{"fresh", "1"}}).dump();
    write_file(library() / "metadata.db-journal", {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7, 0, 0, 0, 0});
    EXPECT_EQ(take_json(lorvane_count_books(fresh.c_str())),
              json({{"error", "Calibre database unreadable: the library is being written by another program; try "
                              "again in a moment"}}));
    fs::remove(library() / "metadata.db-journal");
    // The very same configuration string is used again, so this also shows that the earlier
    // refusal was not remembered.
    EXPECT_EQ(take_json(lorvane_count_books(fresh.c_str())), json({{"ok", {{"books", 3}}}}));
}
