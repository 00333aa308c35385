// Another program commits to the library while the calls read it. Every
// answer that is ok is a state that program committed; a read it may have
// torn is read again or refused, and never kept in the database cache.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/library.h"
#include "ffi_test_support.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

extern char** environ;

using nlohmann::json;
using namespace lorvane::fixtures;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t library_books = 3000;
const std::string being_written =
    "Calibre database unreadable: the library is being written by another program; try again in a moment";

std::string source_of(const fs::path& folder, bool fresh)
{
    json source{{"source", "local"}, {"local_dir", folder.string()}};
    if (fresh)
        source["fresh"] = "1";
    return source.dump();
}

json books(const std::string& source)
{
    return take_json(lorvane_books(source.c_str(), "", false, false, false));
}

// How long each writer runs; the figures of a longer run are printed.
std::chrono::seconds writer_time()
{
    const char* seconds = std::getenv("LORVANE_WRITER_SECONDS");
    return std::chrono::seconds(seconds ? std::atoi(seconds) : 4);
}

// The writer program, started on a library and stopped by its process id.
class Writer {
public:
    Writer(const fs::path& db, const char* mode)
    {
        const std::string file = db.string();
        char* argv[] = {const_cast<char*>(LORVANE_LIBRARY_WRITER), const_cast<char*>(file.c_str()),
                        const_cast<char*>(mode), nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, LORVANE_LIBRARY_WRITER, nullptr, nullptr, argv, environ), 0);
    }
    ~Writer() { stop(); }
    // Ends it after the transaction under way; true when it wrote throughout.
    bool stop()
    {
        if (m_pid <= 0)
            return m_ok;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_pid = -1;
        m_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return m_ok;
    }

private:
    pid_t m_pid = -1;
    bool m_ok = false;
};

// The answers of one run, by what they were.
struct Tally {
    int committed = 0;
    int refused = 0;
    std::vector<std::string> wrong; // the first few
    void add_wrong(std::string what)
    {
        if (wrong.size() < 5)
            wrong.push_back(std::move(what));
        else
            wrong.emplace_back();
    }
    void print(const char* run) const
    {
        std::printf("%s: %d committed states, %d refused as being written, %zu wrong\n", run, committed, refused,
                    wrong.size());
    }
};

// Every original book once, and the added ones without a gap.
std::string not_committed_when_adding(const json& rows)
{
    std::map<std::int64_t, int> seen;
    for (const auto& row : rows)
        ++seen[row.at("id").get<std::int64_t>()];
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(library_books); ++id)
        if (seen[id] != 1)
            return "book " + std::to_string(id) + " listed " + std::to_string(seen[id]) + " times";
    const auto added = static_cast<std::int64_t>(seen.size() - library_books);
    if (seen.rbegin()->first != static_cast<std::int64_t>(library_books) + added)
        return std::to_string(added) + " added books, the last of them " + std::to_string(seen.rbegin()->first);
    for (const auto& [id, times] : seen)
        if (times != 1)
            return "book " + std::to_string(id) + " listed " + std::to_string(times) + " times";
    return {};
}

// All books, each title of the same rewrite.
std::string not_committed_when_retitling(const json& rows)
{
    if (rows.size() != library_books)
        return std::to_string(rows.size()) + " books";
    std::set<std::string> versions;
    for (const auto& row : rows) {
        const std::string title = row.at("title");
        const auto mark = title.rfind(" v");
        versions.insert(mark == std::string::npos ? std::string("original") : title.substr(mark));
    }
    if (versions.size() != 1)
        return "titles of " + std::to_string(versions.size()) + " rewrites";
    return {};
}

void tally(Tally& counts, const json& answer, const std::function<std::string(const json&)>& not_committed)
{
    if (answer.contains("ok")) {
        const std::string wrong = not_committed(answer["ok"]);
        if (wrong.empty())
            ++counts.committed;
        else
            counts.add_wrong(wrong);
    } else if (answer.value("error", "") == being_written) {
        ++counts.refused;
    } else {
        counts.add_wrong(answer.dump().substr(0, 300));
    }
}

class LibraryBeingWritten : public ::testing::Test {
protected:
    void SetUp() override { m_folder = write_library(m_dir.path() / "lib", generated_library(library_books)); }

    // Fresh calls for the writer's time, one in four without "fresh" and with
    // the cache entry out of date, so that it is fetched and stored again.
    Tally call_while_written(const char* mode, const std::function<json(const std::string&)>& call,
                             const std::function<std::string(const json&)>& not_committed)
    {
        Tally counts;
        Writer writer(m_folder / "metadata.db", mode);
        const auto end = std::chrono::steady_clock::now() + writer_time();
        for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
            if (n % 4 == 3)
                lorvane::db_cache_backdate(std::chrono::seconds(60));
            tally(counts, call(source_of(m_folder, n % 4 != 3)), not_committed);
        }
        EXPECT_TRUE(writer.stop()) << "the writer failed";
        return counts;
    }

    TempDir m_dir;
    fs::path m_folder;
};

} // namespace

TEST_F(LibraryBeingWritten, BooksAddedOnePerTransaction)
{
    const Tally counts = call_while_written("add", books, not_committed_when_adding);
    counts.print("adding writer");
    EXPECT_EQ(counts.wrong, std::vector<std::string>{});

    // What the cache kept while the writer ran is a committed state too: the
    // last one, once the writer has stopped.
    const json cached = books(source_of(m_folder, false));
    const json fresh = books(source_of(m_folder, true));
    ASSERT_TRUE(fresh.contains("ok")) << fresh.dump().substr(0, 300);
    EXPECT_EQ(not_committed_when_adding(fresh["ok"]), "");
    lorvane::db_cache_backdate(std::chrono::seconds(60));
    EXPECT_EQ(books(source_of(m_folder, false)), fresh);
    if (cached.contains("ok")) {
        EXPECT_EQ(not_committed_when_adding(cached["ok"]), "");
    }
}

TEST_F(LibraryBeingWritten, TitlesRewrittenInOneTransaction)
{
    int counted = 0;
    const Tally counts = call_while_written(
        "retitle",
        [&](const std::string& source) {
            // Counts and lists by turns.
            if (counted++ % 2 == 0)
                return take_json(lorvane_count_books(source.c_str()));
            return books(source);
        },
        [](const json& ok) {
            if (ok.is_object())
                return ok.at("books") == library_books ? std::string() : "counted " + ok.at("books").dump();
            return not_committed_when_retitling(ok);
        });
    counts.print("title writer");
    EXPECT_EQ(counts.wrong, std::vector<std::string>{});
}

// A journal whose header is written stands beside the library while its
// writer changes the database file: nothing is read then, and nothing is
// kept. A journal kept after its commit (header zeroed) or emptied is none.
TEST_F(LibraryBeingWritten, ALiveJournalBesideTheLibraryRefusesTheReadUntilItEnds)
{
    const fs::path journal = m_folder / "metadata.db-journal";
    const auto plant = [&](std::string bytes) { std::ofstream(journal, std::ios::binary) << bytes; };
    const std::string magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);

    plant(magic + std::string(504, '\0'));
    EXPECT_EQ(books(source_of(m_folder, true)).value("error", "ok"), being_written);
    EXPECT_EQ(books(source_of(m_folder, false)).value("error", "ok"), being_written);

    for (const std::string& ended : {std::string(512, '\0'), std::string()}) {
        plant(ended);
        const json cached = books(source_of(m_folder, false));
        ASSERT_TRUE(cached.contains("ok")) << cached.dump().substr(0, 300);
        EXPECT_EQ(cached["ok"].size(), library_books);
    }
    fs::remove(journal);
    EXPECT_EQ(books(source_of(m_folder, true))["ok"].size(), library_books);
}
