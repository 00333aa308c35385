/*
 * Holds the direct record writer to the text that the Json form of the same record gives. Odd
 * texts are crossed with odd series indexes to fill one vector per row type, and expect_same_text
 * then compares both writers on each row and on each whole vector. A separate test covers a name
 * that is not valid UTF-8, where the result must still parse.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "db/record_writer.h"
#include "db/records.h"
#include "util/json_read.h"

using namespace lorvane;

namespace {

// Texts that exercise escaping: quotes, backslashes, every kind of control
// character, DEL, multi-byte characters, the empty text and a long one.
const std::string odd_texts[] = {
    "",
    "plain",
    "quote \" and back\\slash / slash",
    std::string("nul \0 inside", 12),
    "\b\f\n\r\t \x01\x1f\x7f",
    "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80",
    std::string(1000, '\x01'), // escapes beyond the room reserved up front
};

// Both zeros, whole and fractional values, the ends of the float range, and infinity and NaN, for
// which JSON has no number.
const float odd_indexes[] = {0.0f,
                             -0.0f,
                             1.0f,
                             1.1f,
                             2.5f,
                             -3.0f,
                             1e20f,
                             1e-7f,
                             123456789.0f,
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};

// Rows are compared one by one first, so that a failure points at a single record; the whole
// vector then covers the brackets and commas between rows, and the empty vector has no row to
// write.
template <typename Row>
void expect_same_text(const std::vector<Row>& rows)
{
    for (const Row& row : rows)
        EXPECT_EQ(json_text(row), write_compact(to_json(row)));
    EXPECT_EQ(json_text(rows), write_compact(to_json(rows)));
    EXPECT_EQ(json_text(std::vector<Row>{}), "[]");
}

} // namespace

// The direct writer must give byte for byte the text of the Json form.
TEST(RecordWriter, SameTextAsTheJsonForm)
{
    std::vector<BookRow> books;
    std::vector<ListRow> lists;
    std::vector<SearchRow> searches;
    std::vector<BookDetail> details;
    std::vector<AuthorRow> authors;
    std::vector<SeriesRow> series;
    std::vector<TagRow> tags;
    std::size_t i = 0;
    for (const std::string& text : odd_texts) {
        for (float index : odd_indexes) {
            ++i;
            const bool some = i % 2 == 0;
            // Even rows carry the optional text and odd rows leave it out. There are 13 indexes,
            // an odd number, so an index that meets a missing value with one text meets a present
            // one with the next.
            const std::optional<std::string> maybe = some ? std::optional<std::string>(text) : std::nullopt;
            const std::vector<std::string> tag_list =
                i % 3 == 0 ? std::vector<std::string>{} : std::vector<std::string>{text, "", "Epic"};
            // Both ends of the signed range, and small numbers of either sign between them: row 2
            // gives -38 and row 42 gives 2.
            const std::int64_t id = i % 4 == 0 ? std::numeric_limits<std::int64_t>::min()
                                               : (i % 4 == 1 ? std::numeric_limits<std::int64_t>::max()
                                                             : static_cast<std::int64_t>(i) - 40);
            // Odd rows use the largest unsigned value, which does not fit a signed 64-bit integer.
            const std::uint64_t count = i % 2 ? std::numeric_limits<std::uint64_t>::max() : i;
            books.push_back({id, text, text, text, text, text, text, text, maybe, index, tag_list});
            lists.push_back({id, text, text, text, some, maybe, maybe, index, tag_list});
            searches.push_back({id, text, text, text, maybe, index, tag_list, text, text});
            details.push_back({id, text, text, maybe, index, maybe, maybe, maybe, maybe, maybe, text, text});
            authors.push_back({id, text, text, count, maybe});
            series.push_back({id, text, count, maybe, maybe});
            tags.push_back({id, text, count});
        }
    }
    expect_same_text(books);
    expect_same_text(lists);
    expect_same_text(searches);
    expect_same_text(details);
    expect_same_text(authors);
    expect_same_text(series);
    expect_same_text(tags);
}

TEST(RecordWriter, InvalidUtf8StaysParseable)
{
    // The byte FF never occurs in valid UTF-8. The literal is split because "\xFFb" would be read
    // as one longer hex escape; the expected text below is split for the same reason.
    TagRow row{1,
               "a\xFF"
               "b",
               2};
    const std::string text = json_text(row);
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->at("name"), "a\xEF\xBF\xBD"
                                  "b");
}
