#pragma once

#include <cstdint>

#include "db/library_source.h"
#include "kobo/device_shell.h"
#include "kobo/kobo_outcome.h"
#include "kobo/ssh/kobo_target.h"
#include "kobo/sync/sync_failure.h"
#include "lorvane/result.h"
#include "util/bytes.h"

namespace lorvane {

// Copies a library book's EPUB to its predicted path on the device (through
// a ".part" file moved into place once the device confirmed its size), adds
// the path to the device index and opens it in KOReader. Blocking; every
// failure is an outcome.
KoboOutcome sync_to_kobo(const KoboTarget& target, const LibrarySource& source, std::int64_t book_id);

// The same over any device shell.
KoboOutcome sync_to_kobo_with(const DeviceShell& shell, const LibrarySource& source, std::int64_t book_id);

// The device steps of a send up to the file in place: free space, folder
// and part file, upload and size check.
Result<Unit, SyncFailure> send_epub_bytes(const DeviceShell& shell, const Bytes& epub, const std::string& target);

// True when the fourth field of a `df -k` line leaves room for the bytes
// plus one mebibyte; a line that does not read so leaves no room.
bool df_leaves_room(const std::string& df_line, std::int64_t bytes);

} // namespace lorvane
