#pragma once

#include <optional>
#include <string_view>

#include "db/library_source.h"
#include "util/bytes.h"

namespace lorvane {

// The cover of the book at a location: the core's cover cache first, then
// the library (a local folder with its EPUB files, or the cover.jpg on the
// share). A cover found in the library is cached. Every failure is nothing.
std::optional<Bytes> fetch_cover(const LibrarySource& source, std::string_view location);

} // namespace lorvane
