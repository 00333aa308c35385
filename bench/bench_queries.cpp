// Measures the library calls on generated libraries of 1,000, 10,000 and
// 50,000 books, each figure the median of several runs:
//   fresh call  the whole boundary call with "fresh":"1" (fetch, open, query, JSON)
//   warm call   the whole boundary call with the database bytes cached
//   own         warm call minus an opening of the same bytes timed just before it:
//               what the call spends beyond opening (arguments, cache copy,
//               query, records, JSON)
//   query+json  the core's query, its records and the envelope text, timed
//               directly on an already-open connection
//   floor       the same SQL text (captured from the core's own statement)
//               prepared, bound and stepped on an open connection, every column
//               read with plain sqlite3_column_* calls, no records or JSON
// Opening pauses 10 ms per 100 pages copied; that pause is part of the open time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "db/book_queries.h"
#include "db/browse_queries.h"
#include "db/library_source.h"
#include "db/metadata_db.h"
#include "db/search_queries.h"
#include "envelope.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"
#include "util/json_read.h"

using namespace lorvane;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename F>
double median_ms(int runs, F&& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(ms_since(start));
    }
    return median(std::move(times));
}

// Something the compiler cannot drop.
volatile std::uint64_t sink = 0;

void take_envelope(char* text)
{
    if (!text || std::string_view(text).rfind("{\"ok\":", 0) != 0) {
        std::fprintf(stderr, "call failed: %s\n", text ? text : "(null)");
        std::exit(1);
    }
    sink = sink + std::string_view(text).size();
    lorvane_free_string(text);
}

// The text of every statement the core prepares on a connection, in order.
struct StatementCapture {
    std::vector<std::string> texts;

    static int on_trace(unsigned, void* self, void* statement, void*)
    {
        const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        auto& texts = static_cast<StatementCapture*>(self)->texts;
        if (text && (texts.empty() || texts.back() != text))
            texts.emplace_back(text);
        return 0;
    }
};

using FloorParam = std::variant<std::int64_t, std::string>;

// Prepare, bind, step every row, read every column. Returns the row count.
std::size_t step_floor(sqlite3* db, const std::string& sql, const std::vector<FloorParam>& params)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "floor prepare: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        if (const auto* number = std::get_if<std::int64_t>(&params[i]))
            sqlite3_bind_int64(st, index, *number);
        else {
            const auto& text = std::get<std::string>(params[i]);
            sqlite3_bind_text64(st, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    }
    std::size_t rows = 0;
    std::uint64_t sum = 0;
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
                sum += static_cast<std::uint64_t>(sqlite3_column_int64(st, c));
                break;
            case SQLITE_FLOAT:
                sum += static_cast<std::uint64_t>(sqlite3_column_double(st, c));
                break;
            case SQLITE_TEXT:
                sum += reinterpret_cast<const unsigned char*>(sqlite3_column_text(st, c))[0];
                sum += static_cast<std::uint64_t>(sqlite3_column_bytes(st, c));
                break;
            default:
                break;
            }
        }
    }
    sqlite3_finalize(st);
    sink = sink + sum;
    return rows;
}

// One measured call: the boundary call, the core's query with its JSON on an
// open connection, and the values the floor binds to the captured statement.
struct Bench {
    std::string name;
    std::function<char*(const char* source)> call;
    std::function<std::size_t(const Database&, const LibrarySource&)> query_json;
    std::vector<FloorParam> floor_params;
};

// The envelope as the boundary writes it; gives its length.
template <typename Rows>
std::size_t envelope_size(const Result<Rows, CoreError>& rows)
{
    if (!rows) {
        std::fprintf(stderr, "query failed: %s\n", rows.error().message().c_str());
        std::exit(1);
    }
    char* text = nullptr;
    if constexpr (std::is_same_v<Rows, std::optional<BookDetail>>)
        text = ffi::ok_envelope_of(**rows);
    else
        text = ffi::ok_envelope_of(*rows);
    const std::size_t size = std::strlen(text);
    std::free(text);
    return size;
}

std::vector<Bench> benches(std::int64_t detail_id, std::int64_t author_id)
{
    const std::string drill = "author_books:" + std::to_string(author_id);
    auto like = [](const char* text) { return FloorParam(std::string("%") + text + "%"); };
    SearchParams free_text;
    free_text.query = "river";
    SearchParams keyword;
    keyword.query = "tag:Tag7";

    return {
        {"books (sort)",
         [](const char* s) { return lorvane_books(s, nullptr, false, false, false); },
         [](const Database& db, const LibrarySource& src) {
             return envelope_size(list_books(db, src, "", false, false, false));
         },
         {}},
        {"book detail",
         [=](const char* s) { return lorvane_book_detail(s, detail_id); },
         [=](const Database& db, const LibrarySource&) { return envelope_size(book_detail(db, detail_id)); },
         {detail_id}},
        {"authors",
         [](const char* s) { return lorvane_browse(s, "authors", false, false); },
         [](const Database& db, const LibrarySource& src) { return envelope_size(browse_authors(db, src, false)); },
         {}},
        {"series",
         [](const char* s) { return lorvane_browse(s, "series", false, false); },
         [](const Database& db, const LibrarySource& src) {
             return envelope_size(browse_series(db, src, false, false));
         },
         {}},
        {"series by author",
         [](const char* s) { return lorvane_browse(s, "series", false, true); },
         [](const Database& db, const LibrarySource& src) {
             return envelope_size(browse_series(db, src, false, true));
         },
         {}},
        {"tags",
         [](const char* s) { return lorvane_browse(s, "tags", false, false); },
         [](const Database& db, const LibrarySource&) { return envelope_size(browse_tags(db, false)); },
         {}},
        {"author drill-down",
         [=](const char* s) { return lorvane_browse(s, drill.c_str(), false, false); },
         [=](const Database& db, const LibrarySource& src) {
             return envelope_size(books_of_author(db, src, author_id));
         },
         {author_id}},
        {"search free text", [](const char* s) { return lorvane_search(s, R"({"query":"river"})"); },
         [=](const Database& db, const LibrarySource& src) { return envelope_size(search_books(db, src, free_text)); },
         std::vector<FloorParam>(7, like("river"))},
        {"search tag:",
         [](const char* s) { return lorvane_search(s, R"({"query":"tag:Tag7"})"); },
         [=](const Database& db, const LibrarySource& src) { return envelope_size(search_books(db, src, keyword)); },
         {like("Tag7")}},
    };
}

Database open_once_from(const Bytes& bytes)
{
    auto db = open_metadata_db(bytes);
    if (!db) {
        std::fprintf(stderr, "open: %s\n", db.error().message().c_str());
        std::exit(1);
    }
    return std::move(db).value();
}

void run_library(std::size_t books, int runs)
{
    fixtures::TempDir dir;
    const auto folder = fixtures::write_library(dir.path() / "lib", fixtures::generated_library(books));
    const Json config = {{"source", "local"}, {"local_dir", folder.string()}};
    const std::string warm_source = write_compact(config);
    Json fresh_config = config;
    fresh_config["fresh"] = "1";
    const std::string fresh_source = write_compact(fresh_config);
    const LibrarySource source = *parse_library_source(config);

    double fetch_ms = 0, open_ms = 0;
    {
        std::vector<double> fetches, opens;
        for (int i = 0; i < runs; ++i) {
            auto start = Clock::now();
            auto bytes = fetch_metadata_db(source);
            fetches.push_back(ms_since(start));
            start = Clock::now();
            auto db = open_metadata_db(*bytes);
            opens.push_back(ms_since(start));
        }
        fetch_ms = median(fetches);
        open_ms = median(opens);
    }
    const auto db_size = std::filesystem::file_size(folder / "metadata.db");
    std::printf("\n%zu books: metadata.db %.1f MB (%ju pages); fetch %.1f ms + open %.1f ms = %.1f ms\n", books,
                static_cast<double>(db_size) / 1e6, static_cast<std::uintmax_t>(db_size / 4096), fetch_ms, open_ms,
                fetch_ms + open_ms);

    const auto bytes = fetch_metadata_db(source);
    if (!bytes) {
        std::fprintf(stderr, "fetch: %s\n", bytes.error().message().c_str());
        std::exit(1);
    }
    const Database db = open_once_from(*bytes);
    // A book in the middle, and the author with the most books.
    const std::int64_t detail_id = static_cast<std::int64_t>(books / 2);
    std::int64_t author_id = 0;
    std::uint64_t most = 0;
    const auto authors = browse_authors(db, source, false);
    for (const auto& author : *authors) {
        if (author.book_count > most) {
            most = author.book_count;
            author_id = author.id;
        }
    }

    std::printf("%-18s %7s %11s %11s %11s %11s %10s %10s %9s\n", "call", "rows", "fresh call", "warm call", "own",
                "query+json", "floor", "own/floor", "q+j/floor");
    for (const Bench& bench : benches(detail_id, author_id)) {
        const double fresh = median_ms(runs, [&] { take_envelope(bench.call(fresh_source.c_str())); });
        take_envelope(bench.call(warm_source.c_str())); // fills the cache
        // The warm call takes the cached bytes and opens them, so its own cost
        // is what it spends beyond an opening timed right before it.
        std::vector<double> warms, owns;
        for (int i = 0; i < runs; ++i) {
            // Opened and closed again before the call, as the call does with its own.
            auto start = Clock::now();
            open_once_from(*bytes);
            const double open = ms_since(start);
            start = Clock::now();
            take_envelope(bench.call(warm_source.c_str()));
            warms.push_back(ms_since(start));
            owns.push_back(warms.back() - open);
        }
        const double warm = median(warms);
        const double own = median(owns);

        // The statement the core runs, captured as it prepares it.
        StatementCapture capture;
        sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &StatementCapture::on_trace, &capture);
        sink = sink + bench.query_json(db, source);
        sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
        if (capture.texts.size() != 1) {
            std::fprintf(stderr, "%s: expected one statement, saw %zu\n", bench.name.c_str(), capture.texts.size());
            std::exit(1);
        }
        // Floor and core in turns, so both meet the same load on the machine.
        std::size_t rows = 0;
        std::vector<double> floors, directs;
        for (int i = 0; i < runs * 3; ++i) {
            auto start = Clock::now();
            rows = step_floor(db.handle(), capture.texts.front(), bench.floor_params);
            floors.push_back(ms_since(start));
            start = Clock::now();
            sink = sink + bench.query_json(db, source);
            directs.push_back(ms_since(start));
        }
        const double floor = median(floors);
        const double direct = median(directs);

        std::printf("%-18s %7zu %8.2f ms %8.2f ms %8.2f ms %8.2f ms %7.2f ms %9.2fx %8.2fx\n", bench.name.c_str(), rows,
                    fresh, warm, own, direct, floor, own / floor, direct / floor);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // An optional argument limits the sizes, e.g. "bench_queries 1000".
    std::vector<std::size_t> sizes = {1000, 10000, 50000};
    if (argc > 1)
        sizes = {static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10))};
    std::printf("Library calls, medians. fresh: whole call with \"fresh\":\"1\"; warm: whole call, bytes cached;\n"
                "own: warm call minus an opening of the same bytes; query+json: the core's query, records and\n"
                "envelope text on an open connection; floor: the same statement stepped with plain column reads.\n");
    for (std::size_t n : sizes)
        run_library(n, n >= 50000 ? 5 : 7);
    return 0;
}
