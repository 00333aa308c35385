#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/metadata_db.h"
#include "library_fixture.h"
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
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db->handle(), "SELECT count(*) FROM books", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 3);
        sqlite3_finalize(st);
    }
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
    auto result = open_metadata_db(Bytes{1, 2, 3});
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
