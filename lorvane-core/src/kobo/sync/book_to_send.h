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

// The largest EPUB a send reads, from a folder or a share alike (the whole
// file and its base64 text are held in memory).
inline constexpr std::uint64_t max_epub_to_send = 536870911;

// Reads the book from a fresh copy of the library database and its EPUB
// file from the folder or the share. Every failure is NoEpub, except an
// empty local file, which is EmptyEpub, and a file over max_epub_to_send,
// refused by its size before any byte is read, which is Other.
Result<BookToSend, SyncFailure> read_book_to_send(const LibrarySource& source, std::int64_t book_id);

} // namespace lorvane
