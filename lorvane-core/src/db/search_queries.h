#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/core_error.h"
#include "db/library_source.h"
#include "db/records.h"
#include "db/search_params.h"
#include "db/sqlite_db.h"
#include "lorvane/result.h"

namespace lorvane {

// Books matching every criterion that is set. Books without an author link
// are never found; a book is listed once per author and series it has.
Result<std::vector<SearchRow>, CoreError> search_books(const Database& db, const LibrarySource& source,
                                                       const SearchParams& params);

// For a non-empty text: appends "{column} LIKE ?" and the value "%{text}%".
// The two lists stay in step with the "?" placeholders of the clauses.
void add_like_clause(std::vector<std::string>& clauses, std::vector<std::string>& values, std::string_view column,
                     std::string_view text);

} // namespace lorvane
