/*
 * Pins the rules for finding an EPUB's cover, first on package document text alone and then on
 * archives written to disk. The text tests build a map from manifest id to href and pass it, with
 * the same text, to cover_href. The file tests expect epub_cover to go from META-INF/container.xml
 * to the package document, from there to an href, and to return that entry's bytes. The last two
 * tests call read_zip_entry directly, which separates archive reading from the cover rules. A miss
 * shows up as an empty optional at both levels.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "epub/epub_cover.h"
#include "epub/opf_rules.h"
#include "epub/regex_pattern.h"
#include "epub/zip_entry.h"
#include "epub_fixture.h"
#include "library_fixture.h"

using namespace lorvane;
using namespace lorvane::fixtures;

namespace {

// The text is used twice: manifest_map collects the items, then cover_href searches the same text
// for the meta and the properties. No budget is passed here.
std::optional<std::string> href_in(const std::string& opf)
{
    return cover_href(opf, manifest_map(opf));
}

// Keeps a missing result apart from an entry of zero bytes, which becomes an empty string, and
// lets a failed comparison print readable text.
std::optional<std::string> text_of(const std::optional<Bytes>& bytes)
{
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

} // namespace

TEST(OpfRules, CoverHrefByMetaThenPropertyThenName)
{
    struct Case {
        const char* name;
        std::string opf;
        std::optional<std::string> href;
    };
    // Rows with two candidates show which rule wins. A cover meta that was found is final: "gone"
    // has no item, so b.jpg is not tried although its property would qualify. With NAME in
    // capitals the meta is passed over, no item has the property, and neither "i" nor "c.jpg"
    // contains "cover", so all three rules come up empty.
    const Case cases[] = {
        {"meta names the id",
         R"(<meta name="cover" content="img1"/><item id="img1" href="images/c.jpg" media-type="image/jpeg"/>)",
         "images/c.jpg"},
        {"meta with content before name is not a cover meta; the property rule takes over",
         R"(<meta content="img1" name="cover"/><item id="img1" href="a.jpg"/><item id="pic" href="b.jpg" properties="cover-image"/>)",
         "b.jpg"},
        {"meta id missing from the manifest ends the search",
         R"(<meta name="cover" content="gone"/><item id="pic" href="b.jpg" properties="cover-image"/>)", std::nullopt},
        {"property with the id written first",
         R"(<item id="pic" href="front.png" media-type="image/png" properties="cover-image"/>)", "front.png"},
        {"property written before the id: the name search takes over",
         R"(<item properties="cover-image" id="pic" href="front.png"/><item id="the-cover" href="x.jpg"/>)", "x.jpg"},
        {"name search by id in any letter case", R"(<item id="CoverImage" href="img/front.jpg"/>)", "img/front.jpg"},
        {"name search by href", R"(<item id="p1" href="Text/COVER.xhtml"/>)", "Text/COVER.xhtml"},
        {"nothing qualifies", R"(<item id="p1" href="page.xhtml"/>)", std::nullopt},
        {"captured meta id is trimmed, manifest ids are not",
         R"(<meta name="cover" content="  img1 "/><item id="img1" href="c.jpg"/>)", "c.jpg"},
        {"a manifest id with blanks is kept as written",
         R"(<meta name="cover" content="img1"/><item id=" img1" href="c.jpg"/>)", std::nullopt},
        {"a tag may span lines", "<meta\n name=\"cover\"\n content=\"i\"/>\n<item\n href=\"c.jpg\"\n id=\"i\"/>",
         "c.jpg"},
        {"hrefs are taken literally", R"(<meta name="cover" content="i"/><item id="i" href="../my%20cover.jpg"/>)",
         "../my%20cover.jpg"},
        {"attribute names are case-sensitive", R"(<meta NAME="cover" content="i"/><item id="i" href="c.jpg"/>)",
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(href_in(c.opf), c.href) << c.name;
}

TEST(OpfRules, ManifestFirstItemWinsAndIdFirstPassWins)
{
    // An id keeps the first href taken for it: "a" holds 1.jpg, so both 2.jpg and the href-first
    // 4.jpg are dropped. "b" appears only with its href first and still gets 3.jpg.
    const auto map = manifest_map(R"(<item id="a" href="1.jpg"/><item id="a" href="2.jpg"/>)"
                                  R"(<item href="3.jpg" id="b"/><item href="4.jpg" id="a"/>)");
    EXPECT_EQ(map, (ManifestMap{{"a", "1.jpg"}, {"b", "3.jpg"}}));
    EXPECT_EQ(package_path(container_xml({" OPS/a.opf", "second.opf"})), " OPS/a.opf") << "first, untrimmed";
    // An empty full-path counts as no package at all, not as a path of length zero.
    EXPECT_EQ(package_path("<rootfile full-path=\"\"/>"), std::nullopt);
}

TEST(OpfRules, BacktrackingLimitCountsAsNoMatch)
{
    // Many unterminated item tags make the engine backtrack past its limit.
    std::string opf;
    // 2000 pieces of 13 characters make 26,000 characters without a single closing bracket. The
    // failed match must reach the caller as "no cover", not as an exception.
    for (int i = 0; i < 2000; ++i)
        opf += "<item id=\"x\" ";
    EXPECT_EQ(href_in(opf), std::nullopt);
}

// Unclosed item tags make every start position backtrack, each within the
// engine's own limit, so the work grows with the square of the length: one
// budget for the whole search ends it. An ordinary package document of a
// megabyte stays well inside the same budget.
TEST(OpfRules, OneBudgetBoundsTheWholeCoverSearch)
{
    // Both steps draw on the same budget, so what manifest_map spends is no longer there for
    // cover_href. Each search needs a fresh one.
    const auto search = [](const std::string& opf, MatchBudget& budget) {
        const ManifestMap manifest = manifest_map(opf, &budget);
        return cover_href(opf, manifest, &budget);
    };
    // The two units open with id and with href, the two attribute orders manifest_map accepts, so
    // both get a text that never closes its tag.
    for (std::string_view unit : {R"(<item id="a" )", R"(<item href="a" )"}) {
        std::string hostile;
        while (hostile.size() < 50 * 1024)
            hostile += unit;
        MatchBudget budget(cover_search_steps);
        EXPECT_EQ(search(hostile, budget), std::nullopt) << unit;
        // The empty result alone would prove little, since this text has no cover anyway. The
        // spent budget shows that the search was cut short.
        EXPECT_TRUE(budget.exhausted()) << unit;
    }

    std::string items;
    // Items with five-digit numbers take about 80 characters, so 13,000 of them pass a million.
    // The real cover comes last, behind a meta that is not a cover meta, so the search has to get
    // through the whole manifest.
    for (int i = 0; i < 13000; ++i)
        items += R"(<item id="p)" + std::to_string(i) + R"(" href="text/p)" + std::to_string(i)
                 + R"(.xhtml" media-type="application/xhtml+xml"/>)" + "\n";
    const std::string ordinary =
        opf_text(R"(<meta name="calibre:timestamp" content="2020"/>)",
                 items + R"(<item id="c" href="c.jpg" media-type="image/jpeg" properties="cover-image"/>)");
    // Guards the premise: with a smaller document the checks below would pass without showing that
    // the budget is large enough.
    ASSERT_GT(ordinary.size(), 1000000u);
    MatchBudget budget(cover_search_steps);
    EXPECT_EQ(search(ordinary, budget), "c.jpg");
    EXPECT_FALSE(budget.exhausted());
}

// Everything up to the last slash of the package path is put before the href, and a path without a
// slash adds nothing. Dot-dot parts stay as written, so "a/b/../c.jpg" can only match an entry
// stored under that very name.
TEST(PackageEntryName, JoinsTheFolderOnly)
{
    EXPECT_EQ(package_entry_name("OEBPS/content.opf", "images/c.jpg"), "OEBPS/images/c.jpg");
    EXPECT_EQ(package_entry_name("a/b/content.opf", "../c.jpg"), "a/b/../c.jpg");
    EXPECT_EQ(package_entry_name("content.opf", "c.jpg"), "c.jpg");
}

// gtest builds a new fixture object, and with it a new TempDir, for each test, so archive names
// need to differ only within one test.
class EpubFiles : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const EpubSpec& spec)
    {
        const auto file = m_dir.path() / name;
        write_epub(file, spec);
        return file;
    }
    TempDir m_dir;
};

TEST_F(EpubFiles, CoverThroughThePackageDocument)
{
    EpubSpec nested;
    nested.opf = opf_text(R"(<meta name="cover" content="img1"/>)", R"(<item id="img1" href="images/c.jpg"/>)");
    // The second entry is a decoy: an href resolved from the archive root instead of the package's
    // folder would return "wrong folder".
    nested.extra = {{"OEBPS/images/c.jpg", bytes_of("nested cover")}, {"images/c.jpg", bytes_of("wrong folder")}};
    EXPECT_EQ(text_of(epub_cover(write("nested.epub", nested))), "nested cover");

    EpubSpec top;
    // With the package document at the root there is no folder to join, and the href is the entry
    // name itself.
    top.package_path = "content.opf";
    top.opf = opf_text("", R"(<item id="c" href="images/c.jpg" properties="cover-image"/>)");
    top.extra = {{"images/c.jpg", bytes_of("top cover")}};
    EXPECT_EQ(text_of(epub_cover(write("top.epub", top))), "top cover");

    // The name search may find a page; its bytes come back as they are.
    EpubSpec page;
    page.opf = opf_text("", R"(<item id="titlepage" href="cover.xhtml"/>)");
    page.extra = {{"OEBPS/cover.xhtml", bytes_of("<html/>")}};
    EXPECT_EQ(text_of(epub_cover(write("page.epub", page))), "<html/>");
}

TEST_F(EpubFiles, FirstRootfileIsThePackage)
{
    // Both packages lead to an existing image, so the bytes returned tell which rootfile was
    // followed.
    const auto file = m_dir.path() / "two.epub";
    write_zip(file, {{"META-INF/container.xml", bytes_of(container_xml({"one.opf", "two.opf"}))},
                     {"one.opf", bytes_of(opf_text("", R"(<item id="cover" href="one.jpg"/>)"))},
                     {"two.opf", bytes_of(opf_text("", R"(<item id="cover" href="two.jpg"/>)"))},
                     {"one.jpg", bytes_of("one")},
                     {"two.jpg", bytes_of("two")}});
    EXPECT_EQ(text_of(epub_cover(file)), "one");
}

TEST_F(EpubFiles, NoCover)
{
    struct Case {
        const char* name;
        EpubSpec spec;
    };
    EpubSpec literal;
    literal.opf = opf_text("", R"(<item id="cover" href="my%20cover.jpg"/><item id="c2" href="../up.jpg"/>)");
    // The archive holds the name with a real space. Decoding %20 would find it, so an empty result
    // shows that the href was used as written.
    literal.extra = {{"OEBPS/my cover.jpg", bytes_of("x")}, {"up.jpg", bytes_of("x")}};
    EpubSpec dotted;
    dotted.opf = opf_text(R"(<meta name="cover" content="c"/>)", R"(<item id="c" href="../up.jpg"/>)");
    // The name looked up is "OEBPS/../up.jpg". Resolving the dots would reach this entry.
    dotted.extra = {{"up.jpg", bytes_of("x")}};
    EpubSpec encrypted = epub_with_cover(bytes_of("secret cover"));
    // The flag must land on the cover entry, so this depends on epub_with_cover placing the cover
    // first in extra.
    encrypted.extra[0].encrypted = true;
    EpubSpec missing_entry = epub_with_cover({});
    // The package document still names its image, but the archive no longer has it.
    missing_entry.extra.clear();
    EpubSpec wrong_package;
    wrong_package.package_path = "OEBPS/content.opf";
    wrong_package.opf = "";
    const Case cases[] = {
        {"percent-encoded href", literal},        {"dot-dot href", dotted},
        {"encrypted cover entry", encrypted},     {"href names no entry", missing_entry},
        {"package without items", wrong_package},
    };
    for (const auto& c : cases)
        EXPECT_EQ(epub_cover(write(std::string(c.name) + ".epub", c.spec)), std::nullopt) << c.name;

    const auto not_zip = m_dir.path() / "plain.epub";
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before epub_cover opens the file.
    std::ofstream(not_zip) << "this is not a zip archive";
    EXPECT_EQ(epub_cover(not_zip), std::nullopt);
    EXPECT_EQ(epub_cover(m_dir.path() / "missing.epub"), std::nullopt);
    EXPECT_EQ(epub_cover(m_dir.path()), std::nullopt) << "a folder";

    // Package document and image both exist, but without META-INF/container.xml nothing points to
    // them, and no search by file name steps in.
    const auto no_container = m_dir.path() / "bare.epub";
    write_zip(no_container, {{"content.opf", bytes_of(opf_text("", R"(<item id="cover" href="c.jpg"/>)"))},
                             {"c.jpg", bytes_of("x")}});
    EXPECT_EQ(epub_cover(no_container), std::nullopt);
}

TEST_F(EpubFiles, ZipEntryReading)
{
    const auto file = m_dir.path() / "methods.zip";
    // 204,800 equal bytes shrink to a small fraction when deflated, so a result sized by the
    // packed length would fail the comparison.
    const Bytes big(200 * 1024, 'z');
    write_zip(file, {{"stored", bytes_of("stored bytes"), ZipMethod::Store},
                     {"deflated", big, ZipMethod::Deflate},
                     {"bzip2", bytes_of("bzip2 bytes"), ZipMethod::Bzip2},
                     {"Dir/Name.txt", bytes_of("exact")},
                     {"empty", {}}});
    EXPECT_EQ(text_of(read_zip_entry(file, "stored")), "stored bytes");
    EXPECT_EQ(read_zip_entry(file, "deflated"), big);
    EXPECT_EQ(text_of(read_zip_entry(file, "bzip2")), "bzip2 bytes");
    EXPECT_EQ(text_of(read_zip_entry(file, "Dir/Name.txt")), "exact");
    // An empty entry gives an optional that holds zero bytes, unlike an unknown name, which gives
    // no value.
    EXPECT_EQ(read_zip_entry(file, "empty"), Bytes{});
    EXPECT_EQ(read_zip_entry(file, "dir/name.txt"), std::nullopt) << "names are case-sensitive";
    EXPECT_EQ(read_zip_entry(file, "/Dir/Name.txt"), std::nullopt);
}

TEST_F(EpubFiles, DamagedAndOversizedEntriesAreUnreadable)
{
    const auto file = m_dir.path() / "damaged.zip";
    // Store keeps the payload uncompressed, so its text can be found and changed in the raw
    // archive below.
    write_zip(file, {{"a", bytes_of("checksummed payload"), ZipMethod::Store}});
    std::fstream patch(file, std::ios::in | std::ios::out | std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(patch)), std::istreambuf_iterator<char>());
    const auto at = content.find("checksummed");
    ASSERT_NE(at, std::string::npos);
    // The seek is also what allows a file stream to switch from reading to writing. Changing "c"
    // to "C" keeps the length, so the sizes in the headers still hold and just the checksum is
    // off.
    patch.seekp(static_cast<std::streamoff>(at));
    patch.put('C');
    // Closing flushes the changed byte before read_zip_entry opens the file by itself.
    patch.close();
    EXPECT_EQ(read_zip_entry(file, "a"), std::nullopt) << "CRC mismatch";

    const auto huge = m_dir.path() / "huge.zip";
    // The two sizes sit on either side of the limit, which is inclusive: one byte more is refused.
    write_zip(huge, {{"big", Bytes(max_zip_entry_size + 1, 0)}, {"fine", Bytes(max_zip_entry_size, 0)}});
    EXPECT_EQ(read_zip_entry(huge, "big"), std::nullopt);
    EXPECT_EQ(read_zip_entry(huge, "fine").value_or(Bytes{}).size(), max_zip_entry_size);
}
