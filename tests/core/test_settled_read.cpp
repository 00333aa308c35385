#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/settled_read.h"

using namespace lorvane;

namespace {

// What stands in the library folder at one moment: the database, its
// rollback journal and its WAL index (empty: no such file).
struct Disk {
    Bytes db;
    Bytes journal;
    Bytes shm;
};

// A database of two pages whose header carries the change counter; the
// second page stands for the rest of the file.
Bytes database(std::uint8_t counter, bool wal = false)
{
    Bytes db(2 * 512, 0);
    const std::string magic("SQLite format 3", 16);
    std::copy(magic.begin(), magic.end(), db.begin());
    db[18] = db[19] = wal ? 2 : 1;
    db[27] = counter;
    db[600] = counter; // the rest of the file, written by the same commit
    return db;
}

Bytes live_journal()
{
    Bytes journal{0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    journal.resize(512, 0);
    return journal;
}

// A WAL index: the log's salt, its last frame, and the checkpoint's counts of
// frames copied and frames set out to copy.
Bytes wal_index(std::uint8_t salt, std::uint8_t last_frame, std::uint8_t backfilled, std::uint8_t attempted)
{
    Bytes shm(32768, 0);
    shm[16] = last_frame;
    shm[32] = salt;
    shm[96] = backfilled;
    shm[128] = attempted;
    return shm;
}

DbFileReader reader_of(const Disk& disk)
{
    return {
        [&disk]() -> Result<Bytes, CoreError> { return disk.db; },
        [&disk](std::string_view suffix, std::size_t count) -> Result<Bytes, std::string> {
            const Bytes& file = suffix == "-journal" ? disk.journal : suffix == "-shm" ? disk.shm : disk.db;
            return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(count, file.size())));
        },
    };
}

bool settled(const Disk& before, const Bytes& read, const Disk& after)
{
    auto first = take_write_marks(reader_of(before));
    auto last = take_write_marks(reader_of(after));
    EXPECT_TRUE(first && last);
    return first && last && read_is_settled(*first, read, *last);
}

} // namespace

// What the folder looked like before and after one whole read, and whether
// the bytes read can be trusted as one committed state.
TEST(SettledRead, TellsAReadOfOneCommittedStateFromOneAWriterMayHaveTorn)
{
    const Bytes kept_journal(512, 0); // a journal kept after its commit: header zeroed
    struct Case {
        const char* name;
        Disk before;
        Bytes read;
        Disk after;
        bool settled;
    };
    const std::vector<Case> cases = {
        {"nobody wrote", {database(1)}, database(1), {database(1)}, true},
        {"a kept journal whose header is zeroed",
         {database(1), kept_journal},
         database(1),
         {database(1), kept_journal},
         true},
        {"an empty journal", {database(1), Bytes{}}, database(1), {database(1), Bytes{}}, true},
        {"a live journal before", {database(1), live_journal()}, database(1), {database(1)}, false},
        {"a live journal after", {database(1)}, database(1), {database(1), live_journal()}, false},
        {"a commit ended during the read", {database(1)}, database(1), {database(2)}, false},
        {"page one came from a commit that began after the first look",
         {database(1)},
         database(2),
         {database(2)},
         false},
        {"WAL mode without an index", {database(1, true)}, database(1, true), {database(1, true)}, true},
        {"WAL mode, commits to the log only",
         {database(1, true), {}, wal_index(7, 10, 4, 4)},
         database(1, true),
         {database(1, true), {}, wal_index(7, 12, 4, 4)},
         true},
        {"WAL mode, a checkpoint under way",
         {database(1, true), {}, wal_index(7, 10, 4, 10)},
         database(1, true),
         {database(1, true), {}, wal_index(7, 10, 4, 10)},
         false},
        {"WAL mode, a checkpoint finished during the read",
         {database(1, true), {}, wal_index(7, 10, 4, 4)},
         database(1, true),
         {database(1, true), {}, wal_index(7, 10, 10, 10)},
         false},
        {"WAL mode, the log restarted during the read",
         {database(1, true), {}, wal_index(7, 10, 0, 0)},
         database(1, true),
         {database(1, true), {}, wal_index(8, 10, 0, 0)},
         false},
        {"WAL mode, an index appeared during the read",
         {database(1, true)},
         database(1, true),
         {database(1, true), {}, wal_index(7, 0, 0, 0)},
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settled(c.before, c.read, c.after), c.settled) << c.name;
}

// A writer's commits cross the first reads: the read is made again until
// one sees a single state; one that never stops is refused.
TEST(SettledRead, ReadsAgainWhileCommitsCrossTheRead)
{
    for (const int commits : {0, 3, settled_read_attempts}) {
        Disk disk{database(1)};
        int reads = 0;
        const DbFileReader plain = reader_of(disk);
        const DbFileReader busy{
            [&]() -> Result<Bytes, CoreError> {
                Bytes read = disk.db;
                // The writer commits while the rest of the file is read.
                if (reads++ < commits) {
                    disk.db = database(static_cast<std::uint8_t>(disk.db[27] + 1));
                    read[600] = disk.db[600];
                }
                return read;
            },
            plain.read_start,
        };
        int pauses = 0;
        auto bytes = read_settled(busy, [&](std::chrono::milliseconds) { ++pauses; });
        EXPECT_EQ(pauses, 0);
        if (commits < settled_read_attempts) {
            ASSERT_TRUE(bytes) << commits;
            EXPECT_EQ(*bytes, disk.db);
            EXPECT_EQ(reads, commits + 1);
        } else {
            ASSERT_FALSE(bytes);
            EXPECT_EQ(bytes.error().message(), "Calibre database unreadable: the library is being written by another "
                                               "program; try again in a moment");
            EXPECT_EQ(reads, settled_read_attempts);
        }
    }
}

// While a commit is under way nothing is read: the read waits for its end,
// and gives up on one that never ends.
TEST(SettledRead, WaitsForACommitUnderWayToEnd)
{
    for (const int looks : {1, 25, settled_read_waits + 1}) {
        Disk disk{database(1), live_journal()};
        int reads = 0;
        const DbFileReader plain = reader_of(disk);
        const DbFileReader counted{[&] {
                                       ++reads;
                                       return plain.read_whole();
                                   },
                                   plain.read_start};
        int pauses = 0;
        auto bytes = read_settled(counted, [&](std::chrono::milliseconds time) {
            EXPECT_EQ(time, settled_read_wait);
            if (++pauses == looks)
                disk.journal.clear(); // committed
        });
        if (looks <= settled_read_waits) {
            ASSERT_TRUE(bytes) << looks;
            EXPECT_EQ(reads, 1);
            EXPECT_EQ(pauses, looks);
        } else {
            ASSERT_FALSE(bytes);
            EXPECT_EQ(reads, 0);
            EXPECT_EQ(pauses, settled_read_waits);
        }
    }
}

// A failed whole read is the answer as it is; a companion that cannot be
// looked at is never taken for a quiet library.
TEST(SettledRead, FailuresAreNeverTakenForAQuietLibrary)
{
    const Disk disk{database(1)};
    const DbFileReader plain = reader_of(disk);
    const auto no_pause = [](std::chrono::milliseconds) {};

    const DbFileReader missing{
        [] { return Result<Bytes, CoreError>(fail(CoreError::not_found("file:///lib/metadata.db", "gone"))); },
        plain.read_start};
    auto gone = read_settled(missing, no_pause);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().detail, "gone");

    const DbFileReader odd_journal{plain.read_whole, [&](std::string_view suffix, std::size_t count) {
                                       if (suffix == "-journal")
                                           return Result<Bytes, std::string>(fail(std::string("not a regular file")));
                                       return plain.read_start(suffix, count);
                                   }};
    auto unsure = read_settled(odd_journal, no_pause);
    ASSERT_FALSE(unsure);
    EXPECT_EQ(unsure.error().message(), "Calibre database unreadable: cannot tell whether another program is writing "
                                        "it: metadata.db-journal: not a regular file");
}
