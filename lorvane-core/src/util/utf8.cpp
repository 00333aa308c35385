/*
 * Checks and repairs UTF-8 by walking the bytes one sequence at a time. Both public functions step
 * through the text with valid_length, which measures either a valid sequence to pass over or copy,
 * or an ill-formed stretch to refuse or replace. Either length is at least one byte, so the loops
 * always move forward.
 */
#include "util/utf8.h"

#include <cstdint>

namespace lorvane {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at i, or 0 with `bad` set to the
// number of bytes forming the maximal ill-formed subpart.
std::size_t valid_length(std::string_view s, std::size_t i, std::size_t& bad)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the range
    // tests would fail.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80)
        return 1;

    std::size_t need = 0;
    // Range of the second byte, narrowed below to shut out overlong forms (E0, F0), surrogates
    // (ED) and values above U+10FFFF (F4).
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }

    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const std::uint8_t b = byte(i + k);
        const std::uint8_t min = k == 1 ? lo : 0x80;
        const std::uint8_t max = k == 1 ? hi : 0xBF;
        // The offending byte is left out of the count because it may start a sequence itself: E2
        // 82 41 gives bad = 2, and 41 is then read as "A".
        if (b < min || b > max) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t n = valid_length(bytes, i, bad);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string repair_utf8(std::string_view bytes)
{
    // Nearly every text is valid already: one copy, no rebuilding.
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    // Only a first estimate: a lone FF grows from one byte to the three of the replacement.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t n = valid_length(bytes, i, bad);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(replacement);
            i += bad;
        }
    }
    return out;
}

} // namespace lorvane
