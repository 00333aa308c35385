#include "AllocatorTuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void tuneAllocator()
{
#if defined(__GLIBC__)
    // A load of a large library allocates and frees tens of megabytes on a
    // pool thread. By default glibc trims each arena as soon as its free top
    // passes 128 KiB and maps blocks from 128 KiB up on their own, so every
    // load faulted its pages in anew. Free memory up to 256 MiB stays with
    // its arena, and blocks below 32 MiB (the load's texts among them) come
    // from the arenas. One arena for all threads would do as well for the
    // load alone but halves the cover fetches running beside it.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
#endif
}
