#pragma once

#include <cstdint>
#include <vector>

#include "db/core_error.h"
#include "db/library_source.h"
#include "db/records.h"
#include "db/sqlite_db.h"
#include "lorvane/result.h"

namespace lorvane {

// The gallery's group views and drill-downs. Groups come from inner joins over
// the link tables, so a group without books does not appear.

// Authors by sort text, with their book count and the path of their first book.
Result<std::vector<AuthorRow>, CoreError> browse_authors(const Database& db, const LibrarySource& source,
                                                         bool descending);

// Series by sort text, or by the author sort of each series' first book and
// then by series sort (the author part always ascending).
Result<std::vector<SeriesRow>, CoreError> browse_series(const Database& db, const LibrarySource& source,
                                                        bool descending, bool by_author);

Result<std::vector<TagRow>, CoreError> browse_tags(const Database& db, bool descending);

// The books of one author in book sort order; an unknown id gives no rows.
Result<std::vector<BookRow>, CoreError> books_of_author(const Database& db, const LibrarySource& source,
                                                        std::int64_t author_id);

// The books of one series in series index order; an unknown id gives no rows.
Result<std::vector<BookRow>, CoreError> books_of_series(const Database& db, const LibrarySource& source,
                                                        std::int64_t series_id);

} // namespace lorvane
