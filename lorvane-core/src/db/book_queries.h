#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/core_error.h"
#include "db/library_source.h"
#include "db/records.h"
#include "db/sqlite_db.h"
#include "lorvane/result.h"

namespace lorvane {

// Every book, optionally filtered by title or author sort, in one of three orders.
Result<std::vector<ListRow>, CoreError> list_books(const Database& db, const LibrarySource& source,
                                                   std::string_view filter, bool descending, bool by_author,
                                                   bool by_date);

Result<std::int64_t, CoreError> count_books(const Database& db, std::string_view filter);

// Nothing when no row matches (for instance a book without an author link).
Result<std::optional<BookDetail>, CoreError> book_detail(const Database& db, std::int64_t id);

// HTML comments as plain text: tags removed, a few entities decoded, trimmed.
// Takes the text by value and rewrites it in place.
std::string clean_comments(std::string html);

} // namespace lorvane
