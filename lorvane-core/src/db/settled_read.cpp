#include "db/settled_read.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace lorvane {

namespace {

constexpr std::size_t db_header_size = 100;

// A rollback journal begins with these bytes once its pages are safely
// stored and the database file may be written; before that, and after the
// commit of a journal that is kept, they are zero.
constexpr std::array<std::uint8_t, 8> journal_magic{0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

// The WAL index (-shm) begins with the log header (its salt at 32) and the
// checkpoint record: frames copied into the database (96) and frames a
// checkpoint set out to copy (128). The two counts differ while a checkpoint
// writes the database file; a finished one moves them, a restarted log
// changes the salt.
constexpr std::size_t shm_marks_size = 136;
constexpr std::size_t shm_salt_at = 32;
constexpr std::size_t shm_backfilled_at = 96;
constexpr std::size_t shm_backfill_attempted_at = 128;

bool is_wal_mode(const Bytes& header)
{
    return header.size() > 19 && (header[18] == 2 || header[19] == 2);
}

bool is_live_journal(const Bytes& start)
{
    return start.size() >= journal_magic.size()
           && std::equal(journal_magic.begin(), journal_magic.end(), start.begin());
}

Bytes slice(const Bytes& bytes, std::size_t at, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
}

} // namespace

Result<WriteMarks, std::string> take_write_marks(const DbFileReader& reader)
{
    WriteMarks marks;
    auto journal = reader.read_start("-journal", journal_magic.size());
    if (!journal)
        return fail("metadata.db-journal: " + journal.error());
    marks.journal_live = is_live_journal(*journal);
    // Such marks are never settled, whatever else they hold: while a commit
    // is waited for, each look costs one small read (one request on a share).
    if (marks.journal_live)
        return marks;

    auto header = reader.read_start("", db_header_size);
    if (!header)
        return fail("metadata.db: " + header.error());
    marks.header = std::move(header).value();

    if (is_wal_mode(marks.header)) {
        auto shm = reader.read_start("-shm", shm_marks_size);
        if (!shm)
            return fail("metadata.db-shm: " + shm.error());
        if (shm->size() >= shm_marks_size) {
            marks.checkpoint = slice(*shm, shm_salt_at, 8);
            const Bytes backfilled = slice(*shm, shm_backfilled_at, 4);
            const Bytes attempted = slice(*shm, shm_backfill_attempted_at, 4);
            marks.checkpoint.insert(marks.checkpoint.end(), backfilled.begin(), backfilled.end());
            marks.checkpoint.insert(marks.checkpoint.end(), attempted.begin(), attempted.end());
            marks.checkpoint_underway = backfilled != attempted;
        } else {
            // Being set up: whoever makes it may checkpoint at once.
            marks.checkpoint_underway = !shm->empty();
        }
    }
    return marks;
}

bool read_is_settled(const WriteMarks& before, const Bytes& bytes, const WriteMarks& after)
{
    if (before.journal_live || after.journal_live || before.checkpoint_underway || after.checkpoint_underway)
        return false;
    // The header holds the change counter that every rollback-mode commit
    // moves: the same before, in the bytes read and after.
    const std::size_t header_size = std::min(bytes.size(), db_header_size);
    const Bytes read_header(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header_size));
    return before.header == after.header && read_header == before.header && before.checkpoint == after.checkpoint;
}

Result<Bytes, CoreError> read_settled(const DbFileReader& reader,
                                      const std::function<void(std::chrono::milliseconds)>& pause)
{
    int waits = 0;
    for (int reads = 0; reads < settled_read_attempts;) {
        auto before = take_write_marks(reader);
        if (before && (before->journal_live || before->checkpoint_underway)) {
            // A commit is being written right now: wait for its end and read
            // at once, before the next one begins.
            if (++waits > settled_read_waits)
                break;
            pause(settled_read_wait);
            continue;
        }
        ++reads;
        auto bytes = reader.read_whole();
        if (!bytes)
            return bytes;
        if (!before)
            return fail(CoreError::unreadable("cannot tell whether another program is writing it: " + before.error()));
        auto after = take_write_marks(reader);
        if (!after)
            return fail(CoreError::unreadable("cannot tell whether another program is writing it: " + after.error()));
        if (read_is_settled(*before, *bytes, *after))
            return bytes;
    }
    return fail(CoreError::unreadable("the library is being written by another program; try again in a moment"));
}

} // namespace lorvane
