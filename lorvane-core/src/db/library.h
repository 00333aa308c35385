#pragma once

#include <chrono>
#include <string>

#include "db/library_source.h"
#include "db/sqlite_db.h"
#include "lorvane/json.h"
#include "lorvane/result.h"

namespace lorvane {

// A library opened for one boundary call: its private in-memory database and
// the source it came from (for book locations).
struct OpenedLibrary {
    Database db;
    LibrarySource source;
};

// Opens the library a configuration names. The database bytes are reused for
// 60 seconds per configuration text unless "fresh" is "1". Errors are the
// messages the boundary puts into its error envelope.
Result<OpenedLibrary, std::string> open_library(const Json& config);

// Moves the fetch time of every cached database back by the given time, so
// tests can see entries expire without waiting.
void db_cache_backdate(std::chrono::seconds by);

} // namespace lorvane
