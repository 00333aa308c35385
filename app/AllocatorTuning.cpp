#include "AllocatorTuning.h"

// Any standard header brings the C library's own macros; without one,
// __GLIBC__ is unknown below and both functions compile to nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr int FourMiB = 4 * 1024 * 1024;

} // namespace

void tuneAllocator()
{
#if defined(__GLIBC__)
    // Left to itself glibc raises both thresholds once a large block is
    // freed: after a 15 MB description every thread's arena keeps up to
    // 64 MiB free at the top of its heap, which malloc_trim does not reach
    // in a thread's arena, and the program sits on hundreds of megabytes it
    // no longer uses. Fixed ones keep that small: blocks from 4 MiB up (a
    // load's answer text, a long description) are mapped on their own and
    // unmapped when freed, and an arena hands back its top once more than
    // 4 MiB of it is free. What stays free inside the heaps goes back once
    // the work is over (MemoryReturn). The price: a 50,000-book list call
    // faults its pages in anew, some 7 % of its time; the window's first
    // grid stays within noise (bench_startup). Higher thresholds that spare
    // that keep the memory for good.
    mallopt(M_MMAP_THRESHOLD, FourMiB);
    mallopt(M_TRIM_THRESHOLD, FourMiB);
#endif
}

void returnFreeMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
