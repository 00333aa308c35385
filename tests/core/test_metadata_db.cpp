#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/metadata_db.h"
#include "library_fixture.h"
#include "util/bytes.h"
#include "util/paths.h"

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

Bytes file_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::size_t leftover_temp_files()
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(temp_dir()))
        count += entry.path().filename().string().rfind("lorvane-meta-", 0) == 0;
    return count;
}

// The number of books in an opened copy, or -1 when it cannot be counted.
int count_books(const Database& db)
{
    sqlite3_stmt* st = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db.handle(), "SELECT count(*) FROM books", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        count = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return count;
}

} // namespace

TEST(ReadLocal, MissingAndEmptyFiles)
{
    fixtures::TempDir dir;
    auto missing = read_local_metadata_db(dir.path().string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Calibre database not found at file://" + (dir.path() / "metadata.db").string()
                  + ".\nCheck Settings \u2192 SMB server and Calibre path.\nNo such file or directory");

    std::ofstream(dir.path() / "metadata.db").close();
    auto empty = read_local_metadata_db(dir.path().string());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, CoreError::Kind::NotFound);
    EXPECT_EQ(empty.error().detail, "empty file");
}

// Shapes a library file can have that are not a database to read whole. Each
// answers at once: a FIFO would block the opening forever, a device would be
// read until the memory runs out, a NUL would cut the path short.
TEST(ReadLocal, OnlyRegularFilesOfUsableSize)
{
    fixtures::TempDir dir;
    const fs::path library = dir.path() / "library";
    fixtures::write_library(library, {});

    struct Shape {
        const char* name;
        std::function<fs::path(const fs::path& folder)> make; // gives the folder to read
        std::string message_end;
    };
    const std::vector<Shape> shapes = {
        {"FIFO",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             EXPECT_EQ(::mkfifo((folder / "metadata.db").c_str(), 0600), 0);
             return folder;
         },
         "\nnot a regular file"},
        {"link to a FIFO",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             EXPECT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
             fs::create_symlink(folder / "pipe", folder / "metadata.db");
             return folder;
         },
         "\nnot a regular file"},
        {"link to /dev/zero",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             fs::create_symlink("/dev/zero", folder / "metadata.db");
             return folder;
         },
         "\nnot a regular file"},
        {"folder",
         [](const fs::path& folder) {
             fs::create_directories(folder / "metadata.db");
             return folder;
         },
         "\nIs a directory"},
        {"NUL inside the folder name",
         [&](const fs::path&) { return fs::path(library.string() + std::string(1, '\0') + "/elsewhere"); },
         "\nfile name holds a NUL byte"},
    };
    int index = 0;
    for (const auto& shape : shapes) {
        const fs::path folder = shape.make(dir.path() / std::to_string(index++));
        auto read = read_local_metadata_db(folder.string());
        ASSERT_FALSE(read) << shape.name;
        const std::string message = read.error().message();
        EXPECT_EQ(message.rfind("Calibre database not found at file://" + (folder / "metadata.db").string(), 0), 0u)
            << shape.name << ": " << message;
        EXPECT_TRUE(message.ends_with(shape.message_end)) << shape.name << ": " << message;
    }

    // Over the limit by its size: refused before a byte is read, as the
    // opening would refuse it (a sparse file takes no disk space).
    const fs::path big = dir.path() / "big";
    fs::create_directories(big);
    for (std::uint64_t size : {std::uint64_t{600} << 20, std::uint64_t{max_metadata_db_size}}) {
        std::ofstream(big / "metadata.db").close();
        fs::resize_file(big / "metadata.db", size);
        auto read = read_local_metadata_db(big.string());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), "Calibre database unreadable: unusable size " + std::to_string(size));
    }
}

TEST(ReadFileCapped, ReadsAtMostOneByteBeyondTheLimit)
{
    fixtures::TempDir dir;
    const fs::path file = dir.path() / "ten";
    std::ofstream(file) << "0123456789";

    auto whole = read_file_capped(file, 10);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 10u);

    auto over = read_file_capped(file, 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, ReadError::Kind::TooLarge);
    EXPECT_EQ(over.error().size, 10u);

    // A file whose size says nothing (procfs gives 0) is read up to the limit
    // plus one byte and refused there.
    auto growing = read_file_capped("/proc/self/maps", 4);
    ASSERT_FALSE(growing);
    EXPECT_EQ(growing.error().kind, ReadError::Kind::TooLarge);
    EXPECT_EQ(growing.error().size, 5u);
}

TEST(OpenMetadataDb, CopiesIntoMemoryAndLeavesNoTempFile)
{
    fixtures::TempDir dir;
    fixtures::LibrarySpec spec;
    spec.books.resize(3);
    fixtures::write_metadata_db(dir.path() / "metadata.db", spec);
    const Bytes bytes = file_bytes(dir.path() / "metadata.db");

    for (int i = 0; i < 3; ++i) {
        auto db = open_metadata_db(bytes);
        ASSERT_TRUE(db) << db.error().message();
        EXPECT_EQ(count_books(*db), 3);
    }
    EXPECT_EQ(leftover_temp_files(), 0u);
}

// The copy of a library in WAL mode is opened as a file nobody changes:
// nothing is ever made beside it (no log, no index, no journal), so a
// failure on a full temporary folder leaves nothing behind either.
TEST(OpenMetadataDb, ACopyInWalModeMakesNoFileBesideIt)
{
    fixtures::TempDir dir;
    fixtures::LibrarySpec spec;
    spec.books.resize(3);
    fixtures::write_metadata_db(dir.path() / "metadata.db", spec);
    fixtures::exec_sql(dir.path() / "metadata.db", "PRAGMA journal_mode=WAL;");
    const Bytes bytes = file_bytes(dir.path() / "metadata.db");
    ASSERT_EQ(bytes.at(19), 2) << "not a WAL-mode database";

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, temp_dir().c_str(), IN_CREATE), 0);
    {
        auto db = open_metadata_db(bytes);
        ASSERT_TRUE(db) << db.error().message();
        EXPECT_EQ(count_books(*db), 3);
    }
    std::vector<std::string> made;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            made.emplace_back(event->len ? event->name : "");
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    ASSERT_EQ(made.size(), 1u) << made.back();
    EXPECT_EQ(made[0].substr(made[0].size() - 3), ".db") << made[0];
    EXPECT_EQ(leftover_temp_files(), 0u);
}

TEST(OpenMetadataDb, RefusesWhatIsNotADatabase)
{
    auto empty = open_metadata_db({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, CoreError::Kind::NotFound);
    EXPECT_EQ(empty.error().location, "");
    EXPECT_EQ(empty.error().detail, "empty file");

    const std::string text = "this is not a database, just some text long enough to be read as a header";
    auto garbage = open_metadata_db(Bytes(text.begin(), text.end()));
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().message(), "Calibre database unreadable: backup: file is not a database");
    // Too short for a header: SQLite alone would take one byte for an empty
    // database and answer "no such table" later.
    for (const std::string& short_text : {std::string("x"), std::string("SQLite format 3")}) {
        auto short_garbage = open_metadata_db(Bytes(short_text.begin(), short_text.end()));
        ASSERT_FALSE(short_garbage) << short_text;
        EXPECT_EQ(short_garbage.error().message(), "Calibre database unreadable: backup: file is not a database");
    }
    EXPECT_EQ(leftover_temp_files(), 0u);
}

TEST(OpenMetadataDb, SizeLimit)
{
    Bytes huge(max_metadata_db_size, 0);
    auto refused = open_metadata_db(huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Calibre database unreadable: unusable size 536870912");

    // One byte less passes the size check and fails later, as garbage.
    huge.pop_back();
    auto accepted = open_metadata_db(huge);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().detail.rfind("backup: ", 0), 0u) << accepted.error().detail;
    EXPECT_EQ(leftover_temp_files(), 0u);
}

TEST(OpenMetadataDb, UnwritableTempFolder)
{
    const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", "/nonexistent/lorvane-test", 1);
    const std::string header("SQLite format 3\0", 16);
    auto result = open_metadata_db(Bytes(header.begin(), header.end()));
    setenv("TMPDIR", saved.c_str(), 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Calibre database unreadable: temp write: No such file or directory");
}

TEST(FetchMetadataDb, ShareFailureCarriesTheDatabaseLocation)
{
    const LibrarySource source = new_smb_source("nas", "media", "/Books/Calibre/", "u", "p", "");
    auto fetched = fetch_metadata_db(source);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().location, "smb://nas/media/Books/Calibre/metadata.db");
}
