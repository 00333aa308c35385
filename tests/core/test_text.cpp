/*
 * Checks the text and JSON helpers, mostly through tables of inputs with their exact results. The
 * text cases cover UTF-8 repair, truncation, trimming and strict integer parsing, with non-ASCII
 * input spelled out as bytes. The JSON cases cover defaults for unusable members, the exact form
 * of written values, and parse errors, which must give a position without repeating any of the
 * input.
 */
#include <gtest/gtest.h>

#include "util/json_read.h"
#include "util/text.h"
#include "util/utf8.h"

using namespace lorvane;

// One replacement stands for the longest start of a possible sequence. E2 82 could still become a
// character, so it gives one; A0 can never follow ED, so each byte of ED A0 80 gives its own.
TEST(Utf8Repair, ReplacesEachIllFormedSubpart)
{
    struct Case {
        std::string in, out;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC3", fffd}, // truncated at the end
        {"\xE2\x82"
         "x",
         fffd + "x"},                             // truncated three-byte sequence is one subpart
        {"\xED\xA0\x80", fffd + fffd + fffd},     // surrogates are not UTF-8
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // emoji kept
        {"\xC0\xAF", fffd + fffd},                // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
        // Both functions share the table: a text is valid exactly when repair leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Text, TruncateCountsCharactersNotBytes)
{
    EXPECT_EQ(truncate_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(truncate_chars("abc", 300), "abc");
    EXPECT_EQ(truncate_chars(std::string(400, 'x'), 300).size(), 300u);
    // The two-byte character is the 302nd, so it goes as a whole and no half of it is left behind.
    EXPECT_EQ(truncate_chars(std::string(301, 'x') + "\xC3\xA9", 301).size(), 301u);
}

TEST(Text, TrimUsesUnicodeWhiteSpace)
{
    EXPECT_EQ(trim_unicode(" \t\n x y \r"), "x y");
    // The literal is split because a hex escape takes in every hex digit after it, and the letter
    // "a" is one.
    EXPECT_EQ(trim_unicode("\xC2\xA0"
                           "a"
                           "\xE3\x80\x80"),
              "a"); // no-break and ideographic spaces
    EXPECT_EQ(trim_unicode("   "), "");
    EXPECT_EQ(trim_unicode(""), "");
}

TEST(JsonRead, MistypedMembersGiveDefaults)
{
    const Json j = Json::parse(R"({"s":"x","n":5,"b":true,"big":18446744073709551615,"neg":-3})");
    EXPECT_EQ(text_or(j, "s", "d"), "x");
    EXPECT_EQ(text_or(j, "n", "d"), "d");
    // A value that is not an object at all also gives the default.
    EXPECT_EQ(text_or(Json::array(), "s", "d"), "d");
    EXPECT_TRUE(bool_or(j, "b", false));
    EXPECT_FALSE(bool_or(j, "s", false));
    EXPECT_EQ(int64_or(j, "n", 0), 5);
    EXPECT_EQ(int64_or(j, "neg", 0), -3);
    // The number is the largest unsigned 64-bit value; it parses, but does not fit a signed one,
    // so the default comes back instead of a wrapped -1.
    EXPECT_EQ(int64_or(j, "big", 7), 7);
}

TEST(JsonRead, ParseErrorsNeverQuoteTheInput)
{
    auto broken = parse_json(R"({"pass":"hunter2)");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().find("hunter2"), std::string::npos) << broken.error();
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();

    // The bare word is itself the fault, which makes it the text a message would most readily
    // quote.
    auto literal = parse_json("{\"pass\": secretword}");
    ASSERT_FALSE(literal);
    EXPECT_EQ(literal.error().find("secret"), std::string::npos) << literal.error();

    // Extreme nesting must come back as an ordinary error.
    auto deep = parse_json(std::string(100000, '['));
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().find("recursion limit"), std::string::npos);

    // Brackets within a string are only text; the real nesting here is two deep.
    EXPECT_TRUE(parse_json("[[\"[[[[\"]]"));
}

// Numbers the reader cannot hold are unusable JSON like any other fault,
// described by kind and position, never by the number itself.
TEST(JsonRead, FaultsNameTheirPositionOnce)
{
    // For an overflow the column is that of the number's last character: in the second case the
    // number fills columns 6 to 10. Input that ends early is placed one past its end.
    const struct {
        std::string text;
        std::string description;
    } cases[] = {
        {"{", "syntax error while parsing object key - unexpected end of input; expected string literal at line 1, "
              "column 2"},
        {R"({"a":1e400})", "number overflow at line 1, column 10"},
        {"{\n\"a\": -1e400}", "number overflow at line 2, column 11"},
        {"[" + std::string(400, '9') + "]", "number overflow at line 1, column 401"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.description) << c.text;
    }
    EXPECT_TRUE(parse_json("[1e308, -1e308, 18446744073709551615]"));
}

TEST(JsonWrite, SortedCompactShortestNumbers)
{
    Json j{{"title", "t"}, {"id", 1}, {"author", "a"}, {"author_sort", "s"}, {"x", 1.0}, {"y", 2.5}};
    EXPECT_EQ(write_compact(j), R"({"author":"a","author_sort":"s","id":1,"title":"t","x":1.0,"y":2.5})");
    // Widening 1.1f to double exposes the float's rounding, and these are the fewest digits that
    // read back as the same double.
    EXPECT_EQ(write_compact(Json(static_cast<double>(1.1f))), "1.100000023841858");
    EXPECT_EQ(write_compact(Json("a\"b\\c\x01\n\xC3\xA9")), "\"a\\\"b\\\\c\\u0001\\n\xC3\xA9\"");
}

TEST(Text, ParseInt64TakesOneSignAndDigitsOnly)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // The lowest value has a magnitude one above INT64_MAX, so it cannot be read as a positive
    // number and then negated. One step past either end gives nothing, not a clamped value.
    const Case cases[] = {
        {"5", 5},
        {"+5", 5},
        {"007", 7},
        {"-5", -5},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5a", std::nullopt},
        {"0x5", std::nullopt},
        {"\xEF\xBC\x95", std::nullopt}, // a full-width digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_int64(c.text), c.value) << c.text;
}
