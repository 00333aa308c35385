/* The core's C interface: the only way into the core, for the program and for
 * any other language.
 *
 * Arguments: texts are NUL-terminated UTF-8 (invalid sequences are read as
 * U+FFFD); the core copies them and keeps nothing after the call.
 *
 * Results: every char* result is a JSON envelope, {"ok":<payload>} or
 * {"error":"<message>"}, written compact with object members in ascending
 * byte order of their names. It is a fresh allocation of the core: read or
 * copy it, then hand it to lorvane_free_string exactly once. A null result
 * counts as a failure. lorvane_cover returns a lorvane_bytes for
 * lorvane_free_bytes instead.
 *
 * Every call but lorvane_version and the free functions catches any fault
 * inside the core and answers {"error":"internal panic"} (lorvane_cover: the
 * empty buffer).
 *
 * Threads: any thread may call any function at any time. Calls block until
 * their work is done (a device call can take minutes), so call from a thread
 * that may wait, never from a GUI thread. A call that waits on the core's
 * runtime answers "internal panic" when made from one of its own threads.
 *
 * source_json: the library, a JSON object:
 *   {"source":"local","local_dir":<folder>} or, for a share,
 *   {"host","share","remote_dir","user","pass","domain"} (texts);
 *   "fresh":"1" skips the 60-second cache of the library database.
 *
 * Errors of the library calls (browse, books, count_books, search,
 * book_detail), besides their own:
 *   "null string argument"      a required text is a null pointer
 *   "bad config json: <why>"    source_json is not JSON
 *   "not configured: no local library folder"
 *   "Calibre database not found at <where>.\n..." and the other database
 *   texts ("SMB login failed for", "Could not reach the Calibre database at",
 *   "Calibre database unreadable: <why>")
 *   "internal panic"            a fault was caught
 * Row members of the payloads: lorvane-core/src/db/records.h. */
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

/* The core's version: {"ok":{"version":"0.1.0"}}. Never fails. */
LORVANE_API char* lorvane_version(void);

/* Authors, series or tags of the library, or the books of one of them.
 * mode (compared exactly):
 *   "authors"  rows {"book_count","first_book_path","id","name","sort"}
 *              by author sort; descending reverses it
 *   "series"   rows {"author","book_count","first_book_path","id","name"}
 *              by series sort, or with by_author by author sort (always
 *              ascending) then series sort (descending applies here)
 *   "tags"     rows {"book_count","id","name"} by name
 *   "author_books:<id>", "series_books:<id>"  book rows {"author",
 *              "author_sort","cover_hash","id","path","root_folder","series",
 *              "series_index","tags","timestamp","title"} of that author
 *              (by book sort) or series (by series index); flags unused
 * A row's "path" or "first_book_path" is a book location for lorvane_cover.
 * An id that names nothing gives [].
 * Errors: "unknown browse mode: <mode>" (after the library opened),
 * "bad author id", "bad series id" (not a signed 64-bit decimal). */
LORVANE_API char* lorvane_browse(const char* source_json, const char* mode, bool descending, bool by_author);

/* Every book, or those whose title or author sort is LIKE %filter% (filter
 * may be NULL or empty: no filter). Ordered by book sort, by author sort then
 * title (by_author), or newest first (by_date, which wins over by_author);
 * descending reverses the order. Payload: array of rows {"author" (the
 * author sort), "cover_hash","has_cover","id","path","series","series_index",
 * "tags","title"}. */
LORVANE_API char* lorvane_books(const char* source_json, const char* filter, bool descending, bool by_author,
                                bool by_date);

/* The number of books: {"ok":{"books":<n>}}. */
LORVANE_API char* lorvane_count_books(const char* source_json);

/* Books matching every criterion set in params_json, an object of texts
 * "query", "title", "author", "series", "tag", "publisher", "date_from",
 * "date_to" (years) and the boolean "sort_descending"; empty or absent texts
 * are not criteria. "query" is free text over title, author, series, tag,
 * publisher and comments, or "<keyword>:<value>" with keyword tag, title,
 * author, series, comments or publisher. Ordered by book sort, or by series
 * and index when "series" is set. Payload: array of rows {"author",
 * "author_sort","cover_hash","id","path","series","series_index","tags",
 * "title"}, one per author and series of a book.
 * Errors: "bad params json: <why>" (before the library is opened). */
LORVANE_API char* lorvane_search(const char* source_json, const char* params_json);

/* One book: {"author","author_sort","comments" (HTML turned to plain text),
 * "id","isbn","pubdate","publisher","series","series_index","tags" (names
 * joined by ", "),"timestamp","title"}; series, comments, tags, publisher,
 * isbn and pubdate may be null.
 * Errors: "unknown book id: <id>" (also for a book without an author). */
LORVANE_API char* lorvane_book_detail(const char* source_json, int64_t book_id);

/* The cover of the book at `location` (a row's "path" or "first_book_path"),
 * scaled into a JPEG fitting max_width x max_height, or its bytes as found
 * when either is 0 or when it already fits. Found in the core's cover cache,
 * the book folder's cover.jpg or, for a local library, its EPUB file.
 * {NULL, 0} when there is no cover or on any failure: no message is given.
 * Hand a non-empty buffer back to lorvane_free_bytes. */
LORVANE_API lorvane_bytes lorvane_cover(const char* source_json, const char* location, uint32_t max_width,
                                        uint32_t max_height);

/* Device calls: the e-reader over SSH as root on port 22.
 *
 * params_json of the first three: {"ip","password","key_file"} (texts) and
 * each call's own members. A member of another JSON type counts as absent.
 * Login: "password" when not empty, else "key_file" when not empty, else
 * $HOME/.ssh/id_ed25519.
 *
 * Trouble on the way to the device or on it (address, login, time-out, a
 * missing file) is never an error envelope: it comes back in the payload.
 * Envelope errors: "null string argument", "bad config json: <why>",
 * "missing ip" (absent or blank "ip"), "internal panic", and those listed
 * per call.
 *
 * Outcome of opening or sending a book, by "status":
 *   {"output","path","status":"opened"}
 *   {"message","predicted","size_bytes","status":"missing"}  (size_bytes -1
 *     when there is no library book to measure)
 *   {"message","status":"ambiguous"}
 *   {"code","message","status":"failed"} */

/* Runs "cmd" on the device within "timeout_secs" (an integer >= 0, else 10).
 * Payload {"code","output"}: the shell's exit status, or -1 when the call
 * failed before or while sending, 255 for a refused login, 124 on time-out. */
LORVANE_API char* lorvane_kobo_exec(const char* params_json);

/* Opens a book in the device's reader. The book is found by "title" and
 * "author", and by "book_id" in the library named by the source_json members
 * in the same object when both are usable (otherwise title and author only).
 * Payload: an outcome. */
LORVANE_API char* lorvane_open_on_kobo(const char* params_json);

/* Sends the library book "book_id" to the device, then opens it. The same
 * object carries the source_json members. Payload: an outcome.
 * Errors: the library source's ("not configured: no local library folder",
 * checked before "ip"), "missing book_id" (absent or not an integer). */
LORVANE_API char* lorvane_sync_to_kobo(const char* params_json);

/* Whether the reader's stacking fix is installed on the device at `ip`,
 * checked with the system's ssh program (key login only).
 * Payload {"code","installed","output"}; a failed run is installed false with
 * its output and code. Errors: "null string argument",
 * "not configured: Kobo IP" (blank ip), "internal panic". */
LORVANE_API char* lorvane_stacking_fix_status(const char* ip);

/* Installs the stacking fix unless the check finds it, then checks again.
 * Payload {"output","state"}: state "already" or "installed", output that of
 * the last check. Errors: as lorvane_stacking_fix_status, and
 * "handoff install failed: <output>" (an install step failed; later steps
 * are not run), "handoff verify failed: <output>". */
LORVANE_API char* lorvane_install_stacking_fix(const char* ip);

/* Takes back a string that a call returned; NULL is ignored. */
LORVANE_API void lorvane_free_string(char* text);

/* Takes back a buffer that lorvane_cover returned; {NULL, 0} is ignored. */
LORVANE_API void lorvane_free_bytes(lorvane_bytes bytes);

#ifdef __cplusplus
}
#endif

#endif /* LORVANE_FFI_H */
