#pragma once

#include <cstdint>
#include <string>

#include "db/library_source.h"
#include "kobo/sync/sync_failure.h"
#include "lorvane/result.h"
#include "util/bytes.h"

namespace lorvane {

// A library book read for sending: its facts and its whole EPUB file.
struct BookToSend {
    std::string title;
    std::string author_sort;
    std::string author_name;
    Bytes epub;
};

// Reads the book from a fresh copy of the library database and its EPUB
// file from the folder or the share. Every failure is NoEpub, except an
// empty local file, which is EmptyEpub.
Result<BookToSend, SyncFailure> read_book_to_send(const LibrarySource& source, std::int64_t book_id);

} // namespace lorvane
