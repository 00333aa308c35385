#pragma once

#include <optional>
#include <string_view>

#include "util/bytes.h"

namespace lorvane {

// The cover of a book in a local library, the location being a book folder
// or a book file: the folder's cover.jpg first, then the cover inside the
// first EPUB file (folder listing order) that has one, or inside the EPUB
// file the location names.
std::optional<Bytes> local_cover(std::string_view location);

} // namespace lorvane
