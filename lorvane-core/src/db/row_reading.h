#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/core_error.h"
#include "db/sqlite_db.h"
#include "lorvane/result.h"

// Assigns the value of a Result to `target`, or returns its error from the
// enclosing function.
#define TRY_ASSIGN(target, expression)                                                                                 \
    do {                                                                                                               \
        auto try_result_ = (expression);                                                                               \
        if (!try_result_)                                                                                              \
            return ::lorvane::fail(std::move(try_result_).error());                                                    \
        (target) = std::move(try_result_).value();                                                                     \
    } while (0)

namespace lorvane {

// A value bound to a numbered placeholder.
using SqlParam = std::variant<std::int64_t, std::string>;

// Prepares `sql`, binds `params` to ?1, ?2, ... in order, steps
// through every row and reads each with `read`. Any failure of the database
// layer, a strict column included, fails the whole query: no partial list.
template <typename Row, typename Read>
Result<std::vector<Row>, CoreError> query_rows(const Database& db, std::string_view sql,
                                               const std::vector<SqlParam>& params, Read&& read)
{
    auto st = Statement::prepare(db, sql);
    if (!st)
        return fail(CoreError::unreadable(st.error()));
    for (std::size_t i = 0; i < params.size(); ++i) {
        auto bound = std::visit(
            [&](const auto& value) {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
                    return st->bind(static_cast<int>(i + 1), std::string_view(value));
                else
                    return st->bind(static_cast<int>(i + 1), value);
            },
            params[i]);
        if (!bound)
            return fail(CoreError::unreadable(bound.error()));
    }
    std::vector<Row> rows;
    for (;;) {
        auto stepped = st->step();
        if (!stepped)
            return fail(CoreError::unreadable(stepped.error()));
        if (!*stepped)
            return rows;
        auto row = read(*st);
        if (!row)
            return fail(CoreError::unreadable(row.error()));
        rows.push_back(std::move(row).value());
    }
}

} // namespace lorvane
