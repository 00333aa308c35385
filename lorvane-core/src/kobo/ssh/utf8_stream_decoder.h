#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// Decodes UTF-8 that arrives in pieces: a character split between two pieces
// is kept back until its last byte arrives instead of being replaced. Invalid
// sequences become U+FFFD as in repair_utf8.
class Utf8StreamDecoder {
public:
    // The text of this piece and any held bytes, up to an incomplete
    // sequence at its end, which is held for the next piece.
    std::string feed(std::string_view bytes);

    // The held bytes of a sequence that never completed, repaired.
    std::string finish();

private:
    std::string m_pending;
};

} // namespace lorvane
