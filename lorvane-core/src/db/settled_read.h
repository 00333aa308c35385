#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "db/core_error.h"
#include "lorvane/result.h"
#include "util/bytes.h"

namespace lorvane {

// Another program (the library's own editor) may commit to metadata.db while
// it is read. The bytes then mix pages of two versions, and SQLite opens such
// a copy without complaint. These marks, taken before and after a whole read,
// tell a read that saw one committed state from one that may be torn. None of
// them takes a lock: the writer is never held up.
struct WriteMarks {
    Bytes header;              // the first 100 bytes of the database file (unread while a journal is live)
    bool journal_live = false; // a rollback journal with its header written stands beside it
    Bytes checkpoint;          // WAL mode: the log's salt and backfill counts, empty without a -shm
    bool checkpoint_underway = false;
};

// The database file read whole, and the start of it or of a companion file
// ("" for the database itself, "-journal", "-shm"; a missing file gives no
// bytes).
struct DbFileReader {
    std::function<Result<Bytes, CoreError>()> read_whole;
    std::function<Result<Bytes, std::string>(std::string_view suffix, std::size_t count)> read_start;
};

Result<WriteMarks, std::string> take_write_marks(const DbFileReader& reader);

// True when nothing wrote the database between the two marks and the bytes
// read are the version both marks describe.
bool read_is_settled(const WriteMarks& before, const Bytes& bytes, const WriteMarks& after);

// Whole reads made at most, and looks at a commit under way (1 ms apart)
// before one is given up.
inline constexpr int settled_read_attempts = 10;
inline constexpr int settled_read_waits = 300;
inline constexpr std::chrono::milliseconds settled_read_wait{1};

// The whole database as one committed state. While another program commits,
// the read waits for the commit's end; a read that a commit still crossed is
// made again. A library that keeps changing through every attempt is
// refused with a clear error; failures of the whole read are returned as
// they are.
Result<Bytes, CoreError> read_settled(const DbFileReader& reader,
                                      const std::function<void(std::chrono::milliseconds)>& pause);

} // namespace lorvane
