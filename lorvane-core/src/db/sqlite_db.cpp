/*
 * Wraps SQLite connections and prepared statements, turning result codes into Result errors with
 * readable text. A statement is prepared on a connection, bound, stepped row by row, and its
 * columns are read between steps. When limits are on, the connection owns a clock that three
 * parties share: the first step sets its deadline, the progress handler marks it expired, and step
 * reads that mark to word the error. Statements keep plain pointers to the connection and its
 * clock, so both must outlive their use.
 */
#include "db/sqlite_db.h"

#include <atomic>
#include <limits>

#include <sqlite3.h>

#include "util/utf8.h"

namespace lorvane {

void Database::close_handle(sqlite3* handle)
{
    // The v2 close accepts a connection with unfinalized statements and completes once the last of
    // them is finalized.
    if (handle)
        sqlite3_close_v2(handle);
}

std::string Database::error_text() const
{
    // SQLite keeps only the latest message per connection, so it has to be read before another
    // call replaces it.
    return m_handle ? sqlite3_errmsg(m_handle.get()) : "no connection";
}

namespace {

// Held as a plain count so that it can be atomic. Each connection copies it when its limits are
// set, so later changes leave that connection's time alone.
std::atomic<std::int64_t> g_statement_ms{library_statement_time.count()};

// SQLite's progress handler: a non-zero answer interrupts the statement.
int check_statement_clock(void* data)
{
    auto* clock = static_cast<StatementClock*>(data);
    if (std::chrono::steady_clock::now() < clock->deadline)
        return 0;
    // The mark lets step tell a timeout from an interrupt with another cause.
    clock->expired = true;
    return 1;
}

std::string time_text(std::chrono::milliseconds time)
{
    // 10000 gives "10 seconds", 1500 gives "1500 ms".
    if (time.count() % 1000 == 0)
        return std::to_string(time.count() / 1000) + " seconds";
    return std::to_string(time.count()) + " ms";
}

} // namespace

void set_library_statement_time(std::chrono::milliseconds time)
{
    g_statement_ms = time.count();
}

void Database::limit_statements()
{
    if (!m_handle)
        return;
    // On the heap, so the address handed to SQLite stays the same when the Database is moved.
    // Statements copy the clock pointer when prepared, so limits must be set before the first
    // prepare.
    m_clock = std::make_unique<StatementClock>();
    m_clock->allowed = std::chrono::milliseconds(g_statement_ms.load());
    // The clock is read every thousand virtual-machine steps.
    sqlite3_progress_handler(m_handle.get(), 1000, &check_statement_clock, m_clock.get());
    sqlite3_limit(m_handle.get(), SQLITE_LIMIT_LENGTH, max_library_value_length);
}

void Statement::finalize(sqlite3_stmt* handle)
{
    if (handle)
        sqlite3_finalize(handle);
}

Statement::Statement(sqlite3_stmt* handle, sqlite3* db, StatementClock* clock)
    : m_handle(handle, &finalize)
    , m_db(db)
    , m_clock(clock)
{
}

Result<Statement, Statement::Error> Statement::prepare(const Database& db, std::string_view sql)
{
    sqlite3_stmt* handle = nullptr;
    // The length is passed because a string_view need not end in a zero byte. With no tail
    // pointer, text after the first statement is ignored.
    const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &handle, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(handle);
        return fail(db.error_text());
    }
    return Statement(handle, db.handle(), db.statement_clock());
}

Result<Unit, Statement::Error> Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_handle.get(), index, value) != SQLITE_OK)
        return fail(std::string(sqlite3_errmsg(m_db)));
    return Unit{};
}

Result<Unit, Statement::Error> Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away right
    // after the call. Parameter indexes count from 1, unlike columns.
    if (sqlite3_bind_text64(m_handle.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
        != SQLITE_OK)
        return fail(std::string(sqlite3_errmsg(m_db)));
    return Unit{};
}

Result<bool, Statement::Error> Statement::step()
{
    // The time runs from the first step and covers all rows together, including what the caller
    // does between steps; binding before it costs nothing.
    if (m_clock && !m_started) {
        m_clock->deadline = std::chrono::steady_clock::now() + m_clock->allowed;
        m_clock->expired = false;
    }
    m_started = true;
    const int rc = sqlite3_step(m_handle.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    if (rc == SQLITE_INTERRUPT && m_clock && m_clock->expired)
        return fail("query stopped after " + time_text(m_clock->allowed));
    // The division turns 16777216 bytes into "16 MiB".
    if (rc == SQLITE_TOOBIG)
        return fail("a value is longer than " + std::to_string(max_library_value_length / (1024 * 1024)) + " MiB ("
                    + sqlite3_errmsg(m_db) + ")");
    return fail(std::string(sqlite3_errmsg(m_db)));
}

namespace {

const char* type_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    default:
        return "Null";
    }
}

// The text must be fetched before its length: fetching may convert the value to UTF-8, and the
// byte count then refers to the converted form. A null pointer becomes an empty string.
std::string column_text(sqlite3_stmt* handle, int column)
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle, column));
    const int length = sqlite3_column_bytes(handle, column);
    // A library may hold text that is not valid UTF-8; show it repaired rather than fail.
    return repair_utf8(std::string_view(bytes ? bytes : "", static_cast<std::size_t>(length)));
}

} // namespace

Statement::Error Statement::type_error(int column, const char* expected) const
{
    // The name can be null when SQLite runs out of memory. A typical message reads "invalid column
    // type Null at index 0 (id), expected Integer".
    const char* name = sqlite3_column_name(m_handle.get(), column);
    return std::string("invalid column type ") + type_name(sqlite3_column_type(m_handle.get(), column)) + " at index "
           + std::to_string(column) + " (" + (name ? name : "?") + "), expected " + expected;
}

Result<std::int64_t, Statement::Error> Statement::int64_strict(int column) const
{
    // This is the type of the stored value, not the declared column type, so it can differ from
    // row to row.
    if (sqlite3_column_type(m_handle.get(), column) != SQLITE_INTEGER)
        return fail(type_error(column, "Integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(m_handle.get(), column));
}

Result<std::string, Statement::Error> Statement::text_strict(int column) const
{
    if (sqlite3_column_type(m_handle.get(), column) != SQLITE_TEXT)
        return fail(type_error(column, "Text"));
    return column_text(m_handle.get(), column);
}

std::optional<std::int64_t> Statement::int64_optional(int column) const
{
    if (sqlite3_column_type(m_handle.get(), column) != SQLITE_INTEGER)
        return std::nullopt;
    return static_cast<std::int64_t>(sqlite3_column_int64(m_handle.get(), column));
}

std::optional<std::string> Statement::text_optional(int column) const
{
    // The type is checked before the text is fetched, since SQLite leaves it undefined after a
    // conversion. A number is not turned into text: an integer 1984 gives nothing.
    if (sqlite3_column_type(m_handle.get(), column) != SQLITE_TEXT)
        return std::nullopt;
    return column_text(m_handle.get(), column);
}

float Statement::real_as_float(int column, float fallback) const
{
    switch (sqlite3_column_type(m_handle.get(), column)) {
    case SQLITE_INTEGER:
        // Whole numbers beyond 2^24 may be rounded: 16777217 becomes 16777216.
        return static_cast<float>(sqlite3_column_int64(m_handle.get(), column));
    case SQLITE_FLOAT: {
        // Beyond the float range the value becomes an infinity (the cast
        // itself would be undefined there).
        const double value = sqlite3_column_double(m_handle.get(), column);
        // For example, 1e39 becomes infinity, while 0.5 passes both checks and is cast.
        if (value > std::numeric_limits<float>::max())
            return std::numeric_limits<float>::infinity();
        if (value < -std::numeric_limits<float>::max())
            return -std::numeric_limits<float>::infinity();
        return static_cast<float>(value);
    }
    default:
        return fallback;
    }
}

} // namespace lorvane
