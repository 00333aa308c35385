#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "lorvane/json.h"

namespace lorvane {

// How opening or sending a book on the device ended.
struct KoboOpened {
    std::string path;   // the device file KOReader was started on
    std::string output; // what the launch printed
};

struct KoboMissing {
    std::string message;
    std::string predicted;        // the full device path the book would have
    std::int64_t size_bytes = -1; // the library EPUB's size, -1 when unknown
};

struct KoboAmbiguous {
    std::string message;
};

struct KoboFailed {
    std::string message;
    std::int32_t code = 0;
};

using KoboOutcome = std::variant<KoboOpened, KoboMissing, KoboAmbiguous, KoboFailed>;

// {"status":"opened"|"missing"|"ambiguous"|"failed", ...the variant's fields}.
Json outcome_to_json(const KoboOutcome& outcome);

} // namespace lorvane
