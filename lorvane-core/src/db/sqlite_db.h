#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lorvane/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lorvane {

// How long one statement on a library connection may run, and the longest
// text or blob one of its values may hold. A whole list of 50,000 books
// takes about a second; a library's longest values (descriptions) are far
// below the length.
inline constexpr std::chrono::milliseconds library_statement_time{10000};
inline constexpr int max_library_value_length = 16 * 1024 * 1024;

// Shortens the time of statements on library connections opened from now
// on; for tests, which cannot wait the full time.
void set_library_statement_time(std::chrono::milliseconds time);

// The clock of the statement running on a connection, checked by SQLite's
// progress handler.
struct StatementClock {
    std::chrono::milliseconds allowed{0};
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool expired = false;
};

// An open SQLite connection, closed when the owner lets go of it.
class Database {
public:
    Database() = default;
    explicit Database(sqlite3* handle)
        : m_handle(handle, &close_handle)
    {
    }

    sqlite3* handle() const { return m_handle.get(); }
    explicit operator bool() const { return m_handle != nullptr; }

    // The connection's last error text.
    std::string error_text() const;

    // Puts the library limits on the connection: every statement stepped on
    // it stops when it runs past the statement time (a view over an endless
    // query never returns otherwise), and a value longer than the length
    // limit fails its statement.
    void limit_statements();

    // The statement clock, when the limits are on.
    StatementClock* statement_clock() const { return m_clock.get(); }

private:
    static void close_handle(sqlite3* handle);
    // Declared before the handle, so the connection closes first.
    std::unique_ptr<StatementClock> m_clock;
    std::unique_ptr<sqlite3, void (*)(sqlite3*)> m_handle{nullptr, &close_handle};
};

// A prepared statement with typed column readers. Columns count from 0 here.
// "strict" readers fail unless the column holds exactly the expected type;
// "optional" readers give nothing for NULL or any other type.
class Statement {
public:
    using Error = std::string;

    static Result<Statement, Error> prepare(const Database& db, std::string_view sql);

    Result<Unit, Error> bind(int index, std::int64_t value);
    Result<Unit, Error> bind(int index, std::string_view text);

    // true: a row is ready; false: the statement is done.
    Result<bool, Error> step();

    Result<std::int64_t, Error> int64_strict(int column) const;
    Result<std::string, Error> text_strict(int column) const;
    std::optional<std::int64_t> int64_optional(int column) const;
    std::optional<std::string> text_optional(int column) const;
    // An integer or real column narrowed to a 32-bit float; anything else gives the fallback.
    float real_as_float(int column, float fallback) const;

private:
    Statement(sqlite3_stmt* handle, sqlite3* db, StatementClock* clock);
    Error type_error(int column, const char* expected) const;

    static void finalize(sqlite3_stmt* handle);
    std::unique_ptr<sqlite3_stmt, void (*)(sqlite3_stmt*)> m_handle{nullptr, &finalize};
    sqlite3* m_db = nullptr;
    StatementClock* m_clock = nullptr;
    bool m_started = false;
};

} // namespace lorvane
