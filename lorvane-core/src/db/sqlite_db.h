#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lorvane/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lorvane {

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

private:
    static void close_handle(sqlite3* handle);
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
    Statement(sqlite3_stmt* handle, sqlite3* db);
    Error type_error(int column, const char* expected) const;

    static void finalize(sqlite3_stmt* handle);
    std::unique_ptr<sqlite3_stmt, void (*)(sqlite3_stmt*)> m_handle{nullptr, &finalize};
    sqlite3* m_db = nullptr;
};

} // namespace lorvane
