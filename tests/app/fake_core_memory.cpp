/*
 * Supplies the core's two free functions in a form that counts its calls, so a test can check what
 * was handed back. The counts are shared by the whole process and carry over until reset.
 */
#include "fake_core_memory.h"

#include <cstdlib>
#include <cstring>

#include "lorvane_ffi.h"

namespace {

int stringsFreed = 0;
int buffersFreed = 0;
const void* lastBuffer = nullptr;

} // namespace

namespace FakeCoreMemory {

char* newString(const char* text)
{
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    std::memcpy(copy, text, size);
    return copy;
}

int freedStrings()
{
    return stringsFreed;
}
int freedBuffers()
{
    return buffersFreed;
}
const void* lastFreedBuffer()
{
    return lastBuffer;
}

void reset()
{
    stringsFreed = 0;
    buffersFreed = 0;
    lastBuffer = nullptr;
}

} // namespace FakeCoreMemory

extern "C" {

void lorvane_free_string(char* text)
{
    ++stringsFreed;
    std::free(text);
}

void lorvane_free_bytes(lorvane_bytes bytes)
{
    ++buffersFreed;
    // Just the address is noted; the buffer is not freed, so its storage stays the test's concern.
    lastBuffer = bytes.data;
}

} // extern "C"
