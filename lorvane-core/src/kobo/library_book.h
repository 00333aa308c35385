#pragma once

#include <cstdint>

#include "db/library_source.h"

namespace lorvane {

// A book of the library, named by a device call.
struct LibraryBook {
    LibrarySource source;
    std::int64_t book_id = 0;
};

} // namespace lorvane
