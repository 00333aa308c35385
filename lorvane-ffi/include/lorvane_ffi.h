/* The core's C interface. Every text is NUL-terminated UTF-8; every result
 * string is a JSON envelope {"ok":...} or {"error":"..."} owned by the core
 * and handed back to lorvane_free_string once. */
#ifndef LORVANE_FFI_H
#define LORVANE_FFI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LORVANE_API __attribute__((visibility("default")))
#else
#define LORVANE_API
#endif

/* A byte buffer returned by the core: {NULL, 0} when empty. */
typedef struct lorvane_bytes {
    uint8_t* data;
    size_t len;
} lorvane_bytes;

LORVANE_API char* lorvane_version(void);

LORVANE_API char* lorvane_browse(const char* source_json, const char* mode, bool descending, bool by_author);
LORVANE_API char* lorvane_books(const char* source_json, const char* filter, bool descending, bool by_author,
                                bool by_date);
LORVANE_API char* lorvane_count_books(const char* source_json);
LORVANE_API char* lorvane_search(const char* source_json, const char* params_json);
LORVANE_API char* lorvane_book_detail(const char* source_json, int64_t book_id);

/* The cover of the book at `location` (a row's "path"), scaled into a JPEG
 * fitting max_width x max_height, or its bytes as found when either is 0 or
 * when it already fits. {NULL, 0} when there is no cover or on any failure.
 * Hand the buffer back to lorvane_free_bytes. */
LORVANE_API lorvane_bytes lorvane_cover(const char* source_json, const char* location, uint32_t max_width,
                                        uint32_t max_height);

/* Device calls. params_json is a KoboParams object; ip is the device address. */
LORVANE_API char* lorvane_kobo_exec(const char* params_json);
LORVANE_API char* lorvane_open_on_kobo(const char* params_json);
LORVANE_API char* lorvane_sync_to_kobo(const char* params_json);
LORVANE_API char* lorvane_stacking_fix_status(const char* ip);
LORVANE_API char* lorvane_install_stacking_fix(const char* ip);

LORVANE_API void lorvane_free_string(char* text);
LORVANE_API void lorvane_free_bytes(lorvane_bytes bytes);

#ifdef __cplusplus
}
#endif

#endif /* LORVANE_FFI_H */
