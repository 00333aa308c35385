#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite_db.h"

namespace lorvane {

// A book's EPUB file: its path relative to the library and its size.
struct EpubFile {
    std::string path;
    std::int64_t size_bytes = 0;
};

// The first EPUB row of the book's files (format compared without regard to
// ASCII case), as "{book path}/{name}.epub". Nothing when there is none or
// the rows cannot be read.
std::optional<EpubFile> epub_file_of_book(const Database& db, std::int64_t book_id, std::string_view book_path);

} // namespace lorvane
