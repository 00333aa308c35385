/*
 * Pins the text rules behind matching books and naming their files on a Kobo device. The first
 * tests take the rules one at a time: folding accents, match keys, title words, author forms,
 * articles moved to the end, cleaned file names and shell quoting. The last ones check
 * device_book_path, whose results show these rules combined with a length limit that shortens long
 * titles in the middle. Expected strings are written out in full, so a change to one small rule
 * can also show up in the path tests.
 */
#include <gtest/gtest.h>

#include "kobo/book_text.h"
#include "kobo/device_book_path.h"
#include "kobo/shell_quote.h"

using namespace lorvane;

namespace {

struct TextCase {
    std::string in, out;
};

// Appends the piece whole, so a character of several bytes stays intact.
std::string repeat(std::string_view piece, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

} // namespace

TEST(KoboText, FoldAccentsMapsLatin1LettersOnly)
{
    EXPECT_EQ(fold_accents("\u00C0\u00C5\u00C7\u00C8\u00CF\u00D1\u00D2\u00D6\u00D9\u00DC"), "AACEINOOUU");
    // The small oe ligature (U+0153) folds to a single "e", while its capital (U+0152) is in the
    // list of characters left alone below.
    EXPECT_EQ(fold_accents("\u00E0\u00E5\u00E7\u00E8\u00EB\u0153\u00EC\u00F1\u00F2\u00F9\u00FD\u00FF"), "aaceeeinouyy");
    // Left alone: AE, ETH, times, O slash, Y acute capital, THORN, sharp s, ae, eth, divide, o slash, thorn, OE.
    const std::string kept = "\u00C6\u00D0\u00D7\u00D8\u00DD\u00DE\u00DF\u00E6\u00F0\u00F7\u00F8\u00FE\u0152";
    EXPECT_EQ(fold_accents(kept), kept);
    EXPECT_EQ(fold_accents("\u00C9mile \U0001F600"), "Emile \U0001F600");
}

TEST(KoboText, MatchKeyKeepsLettersAndDigitsOfAnyScript)
{
    // Folding has to come before lower-casing, which touches ASCII alone: a capital E with acute
    // becomes "E" and then "e". In the other order the key would keep a capital and no longer
    // equal that of "Emile".
    const TextCase cases[] = {
        {"\u00C9mile", "emile"},
        {"Emile", "emile"},
        {"The Hobbit!", "thehobbit"},
        {"\u00D8ystein", "\u00D8ystein"},                  // not folded, and not ASCII: its case stays
        {"\u0394\u03B9\u03BF 12", "\u0394\u03B9\u03BF12"}, // Greek keeps its case
        {"x\u00B2 \u00BD \u216B", "x\u00B2\u00BD\u216B"},  // other and letter numbers count
        {"a_b-c.d/e \u2014 f", "abcdef"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_key(c.in), c.out) << c.in;
}

TEST(KoboText, SignificantTitleWordsDropArticlesAndEmptyWords)
{
    using Words = std::vector<std::string>;
    // Articles are dropped anywhere in the title, not just at its start, while "of" stays.
    EXPECT_EQ(significant_title_words("The Lord of the Rings"), (Words{"lord", "of", "rings"}));
    // No-break and ideographic spaces separate words too. The dash standing alone has no letters
    // or digits left and is dropped.
    EXPECT_EQ(significant_title_words("  A\u00A0Tale \t of\u3000Two \u2014 Cities "),
              (Words{"tale", "of", "two", "cities"}));
    EXPECT_EQ(significant_title_words("An THE a"), Words{});
    EXPECT_EQ(significant_title_words(""), Words{});
}

TEST(KoboText, AuthorForms)
{
    struct Case {
        std::string author, surname, sort, display;
    };
    // A comma decides how a name is read: with one, the surname is the part before it; without
    // one, it is the last word. A name without a comma comes back unchanged as display form, outer
    // blanks included.
    const Case cases[] = {
        {"J. R. R. Tolkien", "Tolkien", "Tolkien, J. R. R.", "J. R. R. Tolkien"},
        {"Tolkien, J. R. R.", "Tolkien", "Tolkien, J. R. R.", "J. R. R. Tolkien"},
        {"  Ann \t Lee ", "Lee", "Lee, Ann", "  Ann \t Lee "},
        {"Plato", "Plato", "Plato", "Plato"},
        {" Le Guin , Ursula K. ", "Le Guin", "Le Guin , Ursula K.", "Ursula K. Le Guin"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(author_surname(c.author), c.surname) << c.author;
        EXPECT_EQ(author_sort_form(c.author), c.sort) << c.author;
        EXPECT_EQ(author_display_form(c.author), c.display) << c.author;
    }
}

TEST(KoboText, TitleWithArticleLast)
{
    // The article moves only if white space and another word follow, so "Theory" and a lone "The"
    // stay. It is written with a capital first letter whatever the input: "AN" becomes "An".
    const TextCase cases[] = {
        {"The Hobbit", "Hobbit, The"},
        {"the hobbit", "hobbit, The"},
        {"AN  Apple ", "Apple, An"},
        {" a Tale", "Tale, A"},
        {"Theory", "Theory"},
        {"The", "The"},
        {"Anne", "Anne"},
        {"A", "A"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(title_with_article_last(c.in), c.out) << c.in;
}

TEST(KoboText, SanitizeFileName)
{
    // A pair of dots becomes one underscore, while a single final dot is simply dropped: "name.."
    // gives "name_", but "name." gives "name".
    const TextCase cases[] = {
        {"Tolkien, J. R. R.", "Tolkien, J. R. R"}, // a final dot is dropped
        {"O'Brien: a/b?c*d+e<f>g|h\\i\"j", "O_Brien_ a_b_c_d_e_f_g_h_i_j"},
        {"a\tb\x01  \u00A0 c", "a_b_ c"}, // controls first, then white space runs
        {"  \u00C9mile  Zola  ", "Emile Zola"},
        {"x - Smith Jr..kepub.epub", "x - Smith Jr_kepub.epub"}, // ".." before the extension
        {"a..b...c.txt", "a_b_.c.txt"},
        {"...", "_"},
        {"....x", "_.x"},
        {".hidden", "_hidden"},
        {"name.", "name"},
        {"name..", "name_"},
        {"a .", "a_"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(KoboText, ShellQuote)
{
    // shell_quote escapes text for use inside single quotes that are already there; shell_word
    // adds the outer pair. A quote becomes four characters that close the string, add an escaped
    // quote and open it again. Dollar signs, backslashes and backticks have no meaning inside
    // single quotes and stay.
    EXPECT_EQ(shell_quote("it's"), "it'\\''s");
    EXPECT_EQ(shell_word("a'b'"), "'a'\\''b'\\'''");
    EXPECT_EQ(shell_word("$x \\ `y` (z)"), "'$x \\ `y` (z)'");
}

TEST(DeviceBookPath, PredictsTheDeviceLibraryName)
{
    // The folder loses its final dot as a name of its own, while the dots of the initials inside
    // the file name stay. Both spellings of the author must lead to this one path.
    const std::string hobbit = "/mnt/onboard/Tolkien, J. R. R/Hobbit, The - J. R. R. Tolkien.kepub.epub";
    EXPECT_EQ(device_book_path("The Hobbit", author_sort_form("J. R. R. Tolkien")), hobbit);
    EXPECT_EQ(device_book_path("The Hobbit", author_sort_form("Tolkien, J. R. R.")), hobbit);
    EXPECT_EQ(device_book_path("The Hobbit", "Tolkien, J. R. R.", std::string_view("J. R. R. Tolkien")), hobbit);
    EXPECT_EQ(device_book_path("L'\u00C9t\u00E9: 1/2", "Lee, Ann", std::string_view("Ann Lee")),
              "/mnt/onboard/Lee, Ann/L_Ete_ 1_2 - Ann Lee.kepub.epub");
    EXPECT_EQ(without_onboard_prefix(hobbit), "Tolkien, J. R. R/Hobbit, The - J. R. R. Tolkien.kepub.epub");
}

TEST(DeviceBookPath, LongTitlesLoseTheirMiddle)
{
    // With "Lee, Ann" the relative path is the title plus 30 units.
    auto path = [](const std::string& title) { return device_book_path(title, "Lee, Ann"); };
    // The relative path may take 172 units, so 142 + 30 just fits. At 143 characters it is one
    // over, but the cut is raised to 10: (143 - 10) / 2 is 66 after rounding down, kept at each
    // end.
    auto expect_title = [&](const std::string& title, const std::string& kept) {
        EXPECT_EQ(path(title), "/mnt/onboard/Lee, Ann/" + kept + " - Ann Lee.kepub.epub") << title;
    };
    // 142 characters still fit whole.
    expect_title(std::string(142, 'x'), std::string(142, 'x'));
    // One over: the cut is at least 10 characters.
    expect_title(std::string(70, 'a') + "bbb" + std::string(70, 'c'), std::string(66, 'a') + std::string(66, 'c'));
    // Far over: the path ends at 185 units.
    const std::string long_title = std::string(100, 'a') + std::string(100, 'c');
    // 200 + 30 is 58 over 172, so (200 - 58) / 2 = 71 characters stay at each end.
    expect_title(long_title, std::string(71, 'a') + std::string(71, 'c'));
    // 172 units plus the 13 of "/mnt/onboard/".
    EXPECT_EQ(utf16_length(path(long_title)), 185u);
    // Lengths count UTF-16 units, the cut counts characters: 100 emoji are 200 units.
    const std::string smile = "\U0001F600";
    // Again 58 units over, but taken off as characters: (100 - 58) / 2 = 21 at each end, 42 in
    // all.
    expect_title(repeat(smile, 100), repeat(smile, 42));
}

TEST(DeviceBookPath, ShortTitlesUnderALongAuthor)
{
    // Folder and author part of 78 characters leave 171 units besides the title.
    const std::string author(78, 'X');
    // Cuts out the text between the last slash and the first " - " after it, so the titles used
    // here must not contain " - " themselves.
    auto title_of = [&](const std::string& title) {
        const std::string p = device_book_path(title, author);
        const auto start = p.rfind('/') + 1;
        return p.substr(start, p.find(" - ", start) - start);
    };
    // 171 + 11 is 10 over 172, and (11 - 10) / 2 rounds down to 0, yet one character is kept so
    // the title is not empty.
    EXPECT_EQ(title_of("abcdefghijk"), "a");         // one character over the cut keeps the first
    // 171 + 10 is 9 over, raised to the minimum cut of 10, which would take the whole title. It
    // stays, and the path runs past the limit.
    EXPECT_EQ(title_of("abcdefghij"), "abcdefghij"); // not longer than the cut: whole
}
