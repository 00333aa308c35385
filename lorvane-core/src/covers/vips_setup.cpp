/*
 * Starts libvips behind a once flag and keeps the outcome, so a failed start is not retried and
 * later calls return false too.
 */
#include "covers/vips_setup.h"

#include <mutex>

#include <vips/vips.h>

namespace lorvane {

bool ensure_vips()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (VIPS_INIT("lorvane") != 0)
            return;
        vips_cache_set_max(0);
        vips_concurrency_set(1);
        vips_block_untrusted_set(TRUE);
        ready = true;
    });
    return ready;
}

} // namespace lorvane
