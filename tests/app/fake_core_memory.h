#pragma once

#include <cstddef>

// What the stand-in core's free functions were given, for tests of the
// client's hand-back rules.
namespace FakeCoreMemory {

char* newString(const char* text); // allocated as the core does
int freedStrings();
int freedBuffers();
const void* lastFreedBuffer();
void reset();

} // namespace FakeCoreMemory
