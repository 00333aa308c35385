/* Compiled as strict C99 with every warning an error: the boundary header
 * must stand on its own in C, declare each function once and keep the
 * signatures that callers in other languages bind to. */
#include "lorvane_ffi.h"
#include "lorvane_ffi.h" /* the include guard holds */

#include <stddef.h>

/* A negative array size fails the compile where C99 has no static assert. */
typedef char bytes_data_first[offsetof(lorvane_bytes, data) == 0 ? 1 : -1];
typedef char bytes_len_second[offsetof(lorvane_bytes, len) > offsetof(lorvane_bytes, data) ? 1 : -1];
typedef char bytes_two_members[sizeof(lorvane_bytes) == sizeof(uint8_t*) + sizeof(size_t) ? 1 : -1];

/* An incompatible pointer assignment is a warning, so an error here. */
void lorvane_header_check(void);
void lorvane_header_check(void)
{
    char* (*version)(void) = lorvane_version;
    char* (*browse)(const char*, const char*, bool, bool) = lorvane_browse;
    char* (*books)(const char*, const char*, bool, bool, bool) = lorvane_books;
    char* (*count_books)(const char*) = lorvane_count_books;
    char* (*search)(const char*, const char*) = lorvane_search;
    char* (*book_detail)(const char*, int64_t) = lorvane_book_detail;
    lorvane_bytes (*cover)(const char*, const char*, uint32_t, uint32_t) = lorvane_cover;
    char* (*kobo_exec)(const char*) = lorvane_kobo_exec;
    char* (*open_on_kobo)(const char*) = lorvane_open_on_kobo;
    char* (*sync_to_kobo)(const char*) = lorvane_sync_to_kobo;
    char* (*stacking_fix_status)(const char*) = lorvane_stacking_fix_status;
    char* (*install_stacking_fix)(const char*) = lorvane_install_stacking_fix;
    void (*free_string)(char*) = lorvane_free_string;
    void (*free_bytes)(lorvane_bytes) = lorvane_free_bytes;

    (void)version;
    (void)browse;
    (void)books;
    (void)count_books;
    (void)search;
    (void)book_detail;
    (void)cover;
    (void)kobo_exec;
    (void)open_on_kobo;
    (void)sync_to_kobo;
    (void)stacking_fix_status;
    (void)install_stacking_fix;
    (void)free_string;
    (void)free_bytes;
}
