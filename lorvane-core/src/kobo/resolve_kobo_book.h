#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kobo/device_match.h"
#include "kobo/library_book.h"

namespace lorvane {

struct DeviceMatchFound {
    std::string path;
};

struct DeviceMatchAmbiguous {
    std::string message;
};

struct DeviceMatchMissing {
    std::string message;
    std::string predicted;
    std::int64_t size_bytes = -1; // the library's EPUB size; -1 when unknown
};

using DeviceMatch = std::variant<DeviceMatchFound, DeviceMatchAmbiguous, DeviceMatchMissing>;

// What a match was made with. Title and author are trimmed.
struct MatchContext {
    std::string title;
    std::string author;
    std::string surname;
    std::string predicted;
    std::size_t device_count = 0;
    std::optional<LibraryBook> library_book;
    DeviceMatches matches;
};

// One path, an ambiguity message, or a "missing" answer that carries the
// predicted path and the size of the library's EPUB (read from the library
// when the context names a book; a failure there only leaves it at -1).
DeviceMatch resolve_kobo_book(const MatchContext& context);

// The size of the book's EPUB in the library, or -1 when it cannot be found.
std::int64_t library_epub_size(const LibraryBook& book);

} // namespace lorvane
