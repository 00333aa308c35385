#pragma once

// Keeps the C allocator from handing memory back to the system after every
// load only to fault it in again on the next one. Call at the very start of
// main, before any thread exists.
void tuneAllocator();
