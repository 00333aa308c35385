/*
 * Reports the version in an envelope and releases strings and byte buffers with free, so both must
 * come from malloc.
 */
#include <cstdlib>

#include "envelope.h"
#include "lorvane_ffi.h"

extern "C" {

char* lorvane_version(void)
{
    return lorvane::ffi::ok_envelope(lorvane::Json{{"version", "0.1.0"}});
}

void lorvane_free_string(char* text)
{
    std::free(text);
}

void lorvane_free_bytes(lorvane_bytes bytes)
{
    if (bytes.data && bytes.len > 0)
        std::free(bytes.data);
}

} // extern "C"
