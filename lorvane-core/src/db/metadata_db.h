#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/core_error.h"
#include "db/library_source.h"
#include "db/sqlite_db.h"
#include "lorvane/result.h"
#include "util/bytes.h"

namespace lorvane {

// The largest database accepted is one byte less than this.
inline constexpr std::size_t max_metadata_db_size = 536870912;

// The bytes of "metadata.db" in a local library folder.
Result<Bytes, CoreError> read_local_metadata_db(const std::string& local_dir);

// The bytes of the source's "metadata.db", from the folder or the share.
// Blocking; never cached.
Result<Bytes, CoreError> fetch_metadata_db(const LibrarySource& source);

// Opens a private in-memory copy of a database given as bytes. The bytes go
// through a temporary file that is removed again before this returns.
Result<Database, CoreError> open_metadata_db(const Bytes& bytes);

} // namespace lorvane
