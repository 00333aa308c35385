#pragma once

// Sets the C allocator's thresholds so that what work frees goes back to the
// system (large blocks at once, the rest through returnFreeMemory) instead
// of staying with each thread's arena. Call at the very start of main,
// before any thread exists.
void tuneAllocator();

// Hands the memory that every arena holds free back to the system, also the
// free pages in the middle of a heap. Locks each arena in turn, so a thread
// allocating from it meanwhile waits. Does nothing where the C library has
// no such call.
void returnFreeMemory();
