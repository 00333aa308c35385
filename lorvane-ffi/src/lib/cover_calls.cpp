/*
 * Fetches a book's cover and hands its bytes to a C caller. The arguments are parsed first, the
 * cover is fetched through block_on while the caller waits, it is scaled if both limits are set,
 * and hand_out copies the outcome into memory the caller owns. The failures on the way all give
 * the same empty buffer, so the caller cannot tell them apart.
 */
#include <cstdlib>
#include <cstring>

#include "call_frame.h"
#include "covers/fetch_cover.h"
#include "covers/thumbnail.h"
#include "db/library_source.h"
#include "lorvane/runtime.h"
#include "lorvane_ffi.h"

using namespace lorvane;
using namespace lorvane::ffi;

namespace {

// A malloc allocation of exactly the bytes' length, which lorvane_free_bytes
// releases with free().
lorvane_bytes hand_out(const Bytes& bytes)
{
    // malloc(0) may return a non-null pointer; returning early keeps {NULL, 0} the one form of an
    // empty buffer.
    if (bytes.empty())
        return {nullptr, 0};
    auto* data = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (!data)
        return {nullptr, 0};
    std::memcpy(data, bytes.data(), bytes.size());
    return {data, bytes.size()};
}

} // namespace

extern "C" {

lorvane_bytes lorvane_cover(const char* source_json, const char* location, uint32_t max_width, uint32_t max_height)
{
    return guarded_bytes([&]() -> lorvane_bytes {
        auto config = read_source_arg(source_json);
        const auto location_text = copy_text_arg(location);
        if (!config || !location_text)
            return {nullptr, 0};
        auto source = parse_library_source(*config);
        if (!source)
            return {nullptr, 0};

        auto cover = block_on([&] { return fetch_cover(*source, *location_text); });
        if (!cover)
            return {nullptr, 0};
        // One zero is enough: limits of 300 x 0 give the bytes unscaled.
        if (max_width == 0 || max_height == 0)
            return hand_out(*cover);
        // Scaling runs here on the caller's thread, not on the runtime.
        auto thumbnail = make_thumbnail(*cover, max_width, max_height);
        if (!thumbnail)
            return {nullptr, 0};
        return hand_out(*thumbnail);
    });
}

} // extern "C"
