#include <gtest/gtest.h>

#include <unistd.h>

#include "kobo/ssh/deadline.h"
#include "kobo/ssh/marked_output.h"
#include "kobo/ssh/utf8_stream_decoder.h"

using namespace lorvane;

namespace lorvane {
void PrintTo(const CommandOutput& out, std::ostream* os)
{
    *os << "{code " << out.code << ", \"" << out.output << "\"}";
}
} // namespace lorvane

namespace {

struct MarkedCase {
    std::string received;
    std::optional<CommandOutput> expected;
};

const std::string m = "KOBO_EXIT_7_3";

const MarkedCase marked_cases[] = {
    {"", std::nullopt},
    {"partial output", std::nullopt},
    {"hello\nKOBO_EXIT_7_3:0\n", CommandOutput{"hello", 0}},
    {"  spaced  \n\nKOBO_EXIT_7_3:12", CommandOutput{"spaced", 12}},
    {"a\r\nb\rc\nKOBO_EXIT_7_3:3\n", CommandOutput{"a\nb\nc", 3}},
    {"neg\nKOBO_EXIT_7_3:-1\n", CommandOutput{"neg", -1}},
    // The marker alone, or with letters, a lone "-" or an overflowing
    // number, is not the marker line; a later one still counts.
    {"KOBO_EXIT_7_3\n", std::nullopt},
    {"KOBO_EXIT_7_3:abc\n", std::nullopt},
    {"KOBO_EXIT_7_3:-\n", std::nullopt},
    {"KOBO_EXIT_7_3:99999999999\n", std::nullopt},
    {"KOBO_EXIT_7_3:1-2\n", std::nullopt},
    {"KOBO_EXIT_7_3:abc\nmore\nKOBO_EXIT_7_3:5\n", CommandOutput{"KOBO_EXIT_7_3:abc\nmore", 5}},
    // Another call's marker (a longer call number) is not ours.
    {"KOBO_EXIT_7_31:0\n", std::nullopt},
    {"x KOBO_EXIT_7_3:2147483647", CommandOutput{"x", 2147483647}},
    {"caf\xC3\xA9\xE2\x80\x83\nKOBO_EXIT_7_3:0", CommandOutput{"caf\xC3\xA9", 0}}, // Unicode blank trimmed
    {"a\r\nKOBO_EXIT_7_3:-\nKOBO_EXIT_7_3:-4", CommandOutput{"a\nKOBO_EXIT_7_3:-", -4}},
};

} // namespace

TEST(MarkedOutput, FindsTheMarkerLineWithItsStatus)
{
    for (const auto& c : marked_cases)
        EXPECT_EQ(parse_marked_output(c.received, m), c.expected) << c.received;
}

TEST(MarkedOutput, TextThatArrivesInPiecesGivesTheSameAnswer)
{
    // Every way of cutting the text in two, searched as it grows: each step
    // answers as a search of all the text so far from its start would.
    for (const auto& c : marked_cases) {
        for (std::size_t cut = 0; cut <= c.received.size(); ++cut) {
            const std::string first = c.received.substr(0, cut);
            std::size_t scan_from = 0;
            const auto found = find_marked_output(first, m, scan_from);
            EXPECT_EQ(found, parse_marked_output(first, m)) << c.received << " cut at " << cut;
            if (!found) {
                EXPECT_EQ(find_marked_output(c.received, m, scan_from), c.expected) << c.received << " cut at " << cut;
            }
        }
    }
}

TEST(MarkedOutput, ALongReplyIsSearchedOnlyOnce)
{
    // Past what was searched, only the last characters, which may begin the
    // marker, are searched again.
    std::string received(100000, 'x');
    std::size_t scan_from = 0;
    EXPECT_EQ(find_marked_output(received, m, scan_from), std::nullopt);
    EXPECT_EQ(scan_from, received.size() - m.size());
    received += "KOBO_EXIT";
    EXPECT_EQ(find_marked_output(received, m, scan_from), std::nullopt);
    EXPECT_EQ(scan_from, received.size() - m.size());
    // A marker whose status has not arrived yet is where the search resumes.
    received += "_7_3:";
    EXPECT_EQ(find_marked_output(received, m, scan_from), std::nullopt);
    EXPECT_EQ(scan_from, 100000u);
    received += "0\n";
    EXPECT_EQ(find_marked_output(received, m, scan_from), (CommandOutput{std::string(100000, 'x'), 0}));
}

TEST(MarkedOutput, MarkerNamesProcessAndCall)
{
    EXPECT_EQ(exit_marker(42), "KOBO_EXIT_" + std::to_string(::getpid()) + "_42");
    const auto first = next_call_number();
    EXPECT_EQ(next_call_number(), first + 1);
}

TEST(Utf8StreamDecoder, HoldsBackACharacterSplitBetweenPieces)
{
    const std::string text = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80y";
    // Every way of cutting the text in two gives it back whole.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        Utf8StreamDecoder decoder;
        std::string out = decoder.feed(text.substr(0, cut));
        out += decoder.feed(text.substr(cut));
        out += decoder.finish();
        EXPECT_EQ(out, text) << "cut at " << cut;
    }
    // One byte at a time.
    Utf8StreamDecoder decoder;
    std::string out;
    for (char c : text)
        out += decoder.feed(std::string(1, c));
    EXPECT_EQ(out + decoder.finish(), text);
}

TEST(Utf8StreamDecoder, InvalidBytesAreStillReplaced)
{
    const std::string fffd = "\xEF\xBF\xBD";
    Utf8StreamDecoder decoder;
    EXPECT_EQ(decoder.feed("a\xFF"), "a" + fffd);
    // A lead byte followed by a byte that cannot continue it is replaced now.
    EXPECT_EQ(decoder.feed("\xE0\x80"), fffd + fffd);
    // An end that never completes is replaced when the stream ends.
    EXPECT_EQ(decoder.feed("b\xE2\x82"), "b");
    EXPECT_EQ(decoder.finish(), fffd);
}

TEST(Deadline, SecondsAddWithSaturation)
{
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(saturating_add(10, 5), 15u);
    EXPECT_EQ(saturating_add(max - 4, 5), max);
    EXPECT_EQ(saturating_add(max, 10), max);
    // A time-out of "forever" is far away, not in the past.
    const auto now = std::chrono::steady_clock::now();
    EXPECT_GT(deadline_after(now, saturating_add(max, 10)), now + std::chrono::hours(24 * 365));
    EXPECT_GT(millis_left(deadline_after(now, max)), 0);
}
