// Open and send steps over a scripted device shell: the answers a real
// device rarely gives on demand (an empty probe, a short transfer, odd df
// lines). The real device paths are in tests/device.
#include <gtest/gtest.h>

#include <deque>

#include "kobo/device_index.h"
#include "kobo/device_listing.h"
#include "kobo/open/open_on_kobo.h"
#include "kobo/sync/book_to_send.h"
#include "kobo/sync/sync_to_kobo.h"
#include "library_fixture.h"

using namespace lorvane;
using namespace lorvane::fixtures;

namespace {

// Answers each call with the next scripted output and records the commands.
struct ScriptedShell {
    // Taken from the front, one for each call, so the order here must be the order in which the
    // steps talk to the device.
    std::deque<CommandOutput> answers;
    std::vector<std::vector<std::string>> calls;

    // The returned function keeps a pointer to this object, so the ScriptedShell must outlive it.
    // The unnamed second argument is ignored.
    DeviceShell shell()
    {
        return [this](const std::vector<std::string>& commands, std::uint64_t) {
            // Recorded before the script is checked, so a call too many still shows up in
            // calls.size().
            calls.push_back(commands);
            // Front and pop on an empty deque are undefined behaviour; an unplanned call gets a
            // recognisable answer with code 99 instead.
            if (answers.empty())
                return CommandOutput{"unexpected call", 99};
            CommandOutput next = answers.front();
            answers.pop_front();
            return next;
        };
    }
};

// Uses EXPECT because ASSERT only works in functions that return void. With another outcome it
// returns a default KoboFailed, so the test goes on to its own comparisons instead of ending in an
// exception from std::get.
KoboFailed failed_of(const KoboOutcome& outcome)
{
    EXPECT_TRUE(std::holds_alternative<KoboFailed>(outcome));
    return std::holds_alternative<KoboFailed>(outcome) ? std::get<KoboFailed>(outcome) : KoboFailed{};
}

} // namespace

TEST(OpenSteps, ProbeAnswers)
{
    struct Case {
        CommandOutput probe;
        std::string message;
        std::int32_t code;
    };
    const std::string rejected = "SSH password rejected for 10.0.0.5 \u2014 check Settings \u2192 Kobo.";
    // An answer with status 0 that is not "ok" still has to count as a failure, so 0 becomes 7, as
    // with "" and "hello"; other statuses, such as 124 or -1, are kept. Blank output gets the
    // "then try again" wording, and "hello" and the time-out are added after the wake-up advice.
    // The rejected password and "device sleeping" already explain themselves and pass through
    // unchanged.
    const Case cases[] = {
        {{rejected, 255}, rejected, 255},
        {{"ssh connect timed out", -1},
         "Kobo is sleeping or unreachable at 10.0.0.5 \u2014 press power button to wake.\nssh connect timed out",
         -1},
        {{"", 0}, "Kobo is sleeping or unreachable at 10.0.0.5 \u2014 press power button to wake, then try again.", 7},
        {{" \n", 124},
         "Kobo is sleeping or unreachable at 10.0.0.5 \u2014 press power button to wake, then try again.",
         124},
        {{"device sleeping", 1}, "device sleeping", 1},
        {{"hello", 0}, "Kobo is sleeping or unreachable at 10.0.0.5 \u2014 press power button to wake.\nhello", 7},
    };
    for (const auto& c : cases) {
        ScriptedShell device;
        device.answers = {c.probe};
        const KoboFailed f = failed_of(open_on_kobo_with(device.shell(), "10.0.0.5", "Emma", "Jane Austen", {}));
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(device.calls.size(), 1u) << "nothing after a failed probe";
    }
}

TEST(OpenSteps, ListingFailuresAndAnEmptyDevice)
{
    // With no saved index, the steps must go on to list the device, which is what both blocks are
    // about.
    std::filesystem::remove(device_index_file());
    {
        ScriptedShell device;
        // In order: the probe, whose "OK" is accepted in capitals, the test whether the predicted
        // file exists, and the listing.
        device.answers = {{"OK", 0}, {"missing", 0}, {"", 0}};
        const KoboFailed f = failed_of(open_on_kobo_with(device.shell(), "ip", "Emma", "Jane Austen", {}));
        EXPECT_EQ(f.message, "No books found on Kobo (find returned empty) \u2014 is /mnt/onboard mounted?");
        EXPECT_EQ(f.code, 1);
        // An empty listing is not saved; otherwise the next attempt would start from an index
        // without books.
        EXPECT_FALSE(std::filesystem::exists(device_index_file()));
    }
    {
        ScriptedShell device;
        // The existence test gives nothing usable here (124), yet that does not end the attempt:
        // the listing is still tried, and its failure is the one reported.
        device.answers = {{"ok", 0}, {"", 124}, {"ssh connect failed: refused", -1}};
        const KoboFailed f = failed_of(open_on_kobo_with(device.shell(), "ip", "Emma", "Jane Austen", {}));
        EXPECT_EQ(f.message, "Failed to list books on Kobo: ssh connect failed: refused");
        EXPECT_EQ(f.code, -1);
    }
}

TEST(OpenSteps, ListingAcceptsPrintedBooksDespiteItsStatus)
{
    ScriptedShell device;
    // Three listings in a row: books along with an error line and status 1, an error line alone
    // with status 1, and no output with status 0. Lines are trimmed, including the "\r", and the
    // "find:" line is not taken for a book.
    device.answers = {{"/mnt/onboard/a.epub\r\n  /mnt/onboard/b c.kepub.epub \nfind: x: Permission denied", 1},
                      {"find: /mnt/onboard: No such file", 1},
                      {"", 0}};
    auto listed = list_kobo_books(device.shell());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->paths, (std::vector<std::string>{"/mnt/onboard/a.epub", "/mnt/onboard/b c.kepub.epub"}));
    // The books are kept in spite of status 1, but the list is marked as possibly partial.
    EXPECT_FALSE(listed->complete);
    EXPECT_EQ(device.calls[0],
              std::vector<std::string>{"find /mnt/onboard -type f \\( -name \"*.kepub.epub\" -o -name \"*.epub\" \\) "
                                       "-not -path \"*/.kobo/*\" | sort"});
    auto refused = list_kobo_books(device.shell());
    ASSERT_FALSE(refused);
    // Status 1 without a single book is an error, whereas the next answer, empty with status 0, is
    // a complete listing of nothing.
    EXPECT_EQ(refused.error().code, 1);
    auto empty = list_kobo_books(device.shell());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->paths.empty());
    EXPECT_TRUE(empty->complete);
}

TEST(OpenSteps, AStaleIndexCostsOneFreshListing)
{
    using Paths = std::vector<std::string>;
    const std::string old_path = "/mnt/onboard/Old/Emma - Jane Austen.epub";
    const std::string new_path = "/mnt/onboard/New/Emma - Jane Austen.epub";
    // This answer to a launch says that the indexed file is gone. It sets off the fresh listing; a
    // time-out does not.
    const CommandOutput gone{"not found: " + old_path, 1};
    struct Case {
        std::string what;
        std::optional<Paths> index;
        std::vector<CommandOutput> answers; // after the probe and the existence test
        Json expected;                      // the outcome's members that matter here
        // Includes the probe and the existence test, so a case with three answers of its own makes
        // five calls.
        std::size_t calls;
        std::optional<Paths> index_after;
    };
    // The first case runs through probe, existence test, launch of the old path (gone), listing
    // and launch of the new path: five calls. When the fresh listing has no match, there is
    // nothing left to launch and it stops at four. A launch that fails for another reason ends at
    // three, with the index untouched.
    const Case cases[] = {
        {"moved on the device",
         Paths{old_path},
         {gone, {new_path + "\n/mnt/onboard/x.epub", 0}, {"launched", 0}},
         {{"status", "opened"}, {"path", new_path}},
         5,
         Paths{new_path, "/mnt/onboard/x.epub"}},
        {"removed from the device",
         Paths{old_path},
         {gone, {"/mnt/onboard/x.epub", 0}},
         {{"status", "missing"}},
         4,
         Paths{"/mnt/onboard/x.epub"}},
        {"listed at the gone path again: no third listing",
         Paths{old_path},
         {gone, {old_path, 0}, gone},
         {{"status", "failed"}, {"code", 1}, {"message", "Failed to open on Kobo: " + gone.output}},
         5,
         Paths{old_path}},
        {"a launch that failed otherwise is the answer",
         Paths{old_path},
         {{"ssh connect timed out", -1}},
         {{"status", "failed"}, {"code", -1}, {"message", "Failed to open on Kobo: ssh connect timed out"}},
         3,
         Paths{old_path}},
        // A listing cut short may end in half a path: used, never saved.
        {"fresh listing cut by its time-out",
         Paths{old_path},
         {gone, {new_path + "\n/mnt/onboard/Cut/Hal\n(timed out)", 124}, {"launched", 0}},
         {{"status", "opened"}, {"path", new_path}},
         5,
         Paths{old_path}},
        {"first listing cut by its time-out",
         std::nullopt,
         {{new_path + "\n/mnt/onboard/Cut/Hal\n(timed out)", 124}, {"launched", 0}},
         {{"status", "opened"}, {"path", new_path}},
         4,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The index is a file shared by all cases, so a case without one needs the previous case's
        // file removed.
        std::filesystem::remove(device_index_file());
        if (c.index)
            save_device_index(*c.index);
        ScriptedShell device;
        // "missing" says that the predicted path is not on the device, which forces the search
        // through the index or a listing.
        device.answers = {{"ok", 0}, {"missing", 0}};
        device.answers.insert(device.answers.end(), c.answers.begin(), c.answers.end());
        const Json outcome = outcome_to_json(open_on_kobo_with(device.shell(), "ip", "Emma", "Jane Austen", {}));
        // Compares only the members a case names. An absent member reads as null, so it fails the
        // comparison instead of throwing.
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(outcome.value(key, Json()), value) << c.what << ": " << outcome.dump();
        EXPECT_EQ(device.calls.size(), c.calls) << c.what;
        EXPECT_EQ(load_device_index(), c.index_after) << c.what;
    }
}

TEST(SyncSteps, FreeSpaceLine)
{
    // The book's 5000000 bytes and 1 MiB (1048576) of reserve make 6048576 bytes, or 5906.8 KiB.
    // So 5907 in the fourth field is enough and 5906 is not.
    const std::int64_t five_mb = 5000000;
    struct Case {
        std::string line;
        bool room;
    };
    // The fourth field is the free space in KiB, and a leading "+" is allowed. The largest 64-bit
    // number would overflow if multiplied by 1024, yet must still count as room.
    const Case cases[] = {
        {"/dev/mmcblk0p3 7000000 1000000 6000000 15% /mnt/onboard", true},
        {"/dev/mmcblk0p3 7000000 1000000 2000 99% /mnt/onboard", false},
        {"/dev/x 1 2 +5907", true}, // 5907 KiB is just above 5 MB and 1 MiB
        {"/dev/x 1 2 5906", false},
        {"/dev/x 1 2", false},      // fewer than four fields
        {"/dev/x 1 2 lots", false}, // not a number
        {"/dev/x 1 2 -5", false},
        {"/dev/x 1 2 9223372036854775807", true}, // no overflow
    };
    for (const auto& c : cases)
        EXPECT_EQ(df_leaves_room(c.line, five_mb), c.room) << c.line;
}

TEST(SyncSteps, DeviceAnswersBecomeFailures)
{
    TempDir dir;
    LibrarySpec spec;
    // Books get the ids 1, 2 and 3 in the order added: Emma with 100 bytes, Blank with an empty
    // file, and Huge, which is enlarged past the limit below.
    spec.books.push_back({.title = "Emma",
                          .authors = {"Jane Austen"},
                          .path = "Austen/Emma",
                          .formats = {"EPUB"},
                          .files = {{"Emma - Jane Austen.epub", std::vector<std::uint8_t>(100, 'e')}}});
    spec.books.push_back({.title = "Blank",
                          .authors = {"Jane Austen"},
                          .path = "Austen/Blank",
                          .formats = {"EPUB"},
                          .files = {{"Blank - Jane Austen.epub", {}}}});
    spec.books.push_back({.title = "Huge",
                          .authors = {"Jane Austen"},
                          .path = "Austen/Huge",
                          .formats = {"EPUB"},
                          .files = {{"Huge - Jane Austen.epub", std::vector<std::uint8_t>(100, 'e')}}});
    const auto library = write_library(dir.path() / "lib", spec);
    // Sparse: refused by its size, never read.
    std::filesystem::resize_file(library / "Austen/Huge/Huge - Jane Austen.epub", max_epub_to_send + 1);
    const LibrarySource source = LocalSource{library.string()};
    // 999999 KiB is far more than the 100-byte book and the reserve need, so cases that start with
    // this line get past the space check.
    const std::string df_ok = "/dev/x 1 2 999999 1% /mnt/onboard";

    struct Case {
        std::int64_t book;
        std::vector<CommandOutput> answers;
        std::string message;
        std::int32_t code;
        // Tells how far the sync got: 0 means refused before the device was contacted, 1 stopped
        // at the space check, 2 at preparing the folder, 3 at the upload, 4 at the launch.
        std::size_t calls;
    };
    // Every failure here carries code 1, even where the shell itself answered -1. In answers with
    // three members the last is the standard error: it stands alone when the output is empty and
    // otherwise follows it on a new line, as after "size-mismatch:".
    const Case cases[] = {
        {2, {}, "Calibre's EPUB file is empty \u2014 not syncing.", 1, 0},
        {3, {}, "Sync failed: Calibre's EPUB file is too large to send (536870912 bytes; at most 536870911).", 1, 0},
        {1, {{"ssh connect timed out", -1}}, "Sync failed: ssh connect timed out", 1, 1},
        {1, {{"/dev/x 1 2 100", 0}}, "Kobo storage is full \u2014 free space and try again.", 1, 1},
        {1, {{df_ok, 0}, {"mkdir: denied", 1}}, "Sync failed: mkdir: denied", 1, 2},
        {1,
         {{df_ok, 0}, {"present", 0}},
         "The book appeared on the Kobo since \u2014 just tap Read on Kobo again.",
         1,
         2},
        {1, {{df_ok, 0}, {"absent", 0}, {"size-mismatch:64", 1}}, "Sync failed: size-mismatch:64", 1, 3},
        // The device's standard error gives the reason the output lacks.
        {1,
         {{"", 1, "df: /mnt/onboard: No such file or directory"}},
         "Sync failed: df: /mnt/onboard: No such file or directory",
         1,
         1},
        {1,
         {{df_ok, 0}, {"absent", 0}, {"size-mismatch:", 1, "sh: can't create x.part: Read-only file system"}},
         "Sync failed: size-mismatch:\nsh: can't create x.part: Read-only file system",
         1,
         3},
        {1,
         {{df_ok, 0}, {"absent", 0}, {"moved:100", 0}, {"not found: x", 1}},
         "Synced but failed to open on Kobo: not found: x",
         1,
         4},
    };
    for (const auto& c : cases) {
        ScriptedShell device;
        device.answers.assign(c.answers.begin(), c.answers.end());
        const KoboFailed f = failed_of(sync_to_kobo_with(device.shell(), source, c.book));
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(device.calls.size(), c.calls) << c.message;
    }
}

TEST(SyncSteps, UploadCommandLines)
{
    TempDir dir;
    LibrarySpec spec;
    // Quote, dollar, brackets and backticks all mean something to a shell, so a path that is not
    // quoted properly would show in the commands below.
    spec.books.push_back({.title = "It's $5 (`x`)",
                          .authors = {"Jane O'Hara"},
                          .path = "OHara/It",
                          .formats = {"EPUB"},
                          .files = {{"It's $5 (`x`) - Jane O'Hara.epub", std::vector<std::uint8_t>(100, 'e')}}});
    const LibrarySource source = LocalSource{write_library(dir.path() / "lib", spec).string()};
    // Starting without an index makes the last check exact: it may then hold only the uploaded
    // book.
    std::filesystem::remove(device_index_file());

    ScriptedShell device;
    device.answers = {{"/dev/x 1 2 999999", 0}, {"absent", 0}, {"moved:100", 0}, {"launched", 0}};
    const auto outcome = sync_to_kobo_with(device.shell(), source, 1);
    // Each apostrophe becomes "_", so it cannot end the single quotes around the path. The "$" and
    // the backticks stay, since the shell does not expand them inside single quotes.
    const std::string target = "/mnt/onboard/O_Hara, Jane/It_s $5 (`x`) - Jane O_Hara.kepub.epub";
    ASSERT_TRUE(std::holds_alternative<KoboOpened>(outcome));
    EXPECT_EQ(std::get<KoboOpened>(outcome).path, target);
    ASSERT_EQ(device.calls.size(), 4u);
    // One command makes the folder, clears a partial file left by an earlier attempt and looks
    // once more for the book. Only "absent" lets the upload go on; "present" ends it, so an
    // existing book is not overwritten.
    EXPECT_EQ(device.calls[1][0], "mkdir -p '/mnt/onboard/O_Hara, Jane' && rm -f '" + target + ".part' && if [ -f '"
                                      + target + "' ]; then echo present; else echo absent; fi");
    const auto& upload = device.calls[2];
    ASSERT_EQ(upload.size(), 4u); // header, one chunk of two lines, end, check
    // The quoted end marker keeps the shell from expanding anything in the lines that follow.
    EXPECT_EQ(upload[0], "base64 -d > '" + target + ".part' <<'KOBO_EOF_DONE'");
    // 100 bytes make 34 groups of 4 characters, 136 in all, which are spread over two lines.
    EXPECT_EQ(std::count(upload[1].begin(), upload[1].end(), '\n'), 2);
    EXPECT_EQ(upload[2], "KOBO_EOF_DONE");
    // The bytes are counted before the rename, so a transfer cut short does not appear under the
    // book's final name. On a mismatch the partial file is deleted and status 1 makes the sync
    // fail.
    EXPECT_EQ(upload[3], "n=$(wc -c < '" + target + ".part'); if [ \"$n\" -eq 100 ]; then mv '" + target + ".part' '"
                             + target + "' && echo \"moved:$n\"; else rm -f '" + target
                             + ".part'; echo \"size-mismatch:$n\"; exit 1; fi");
    // The sync adds the new book to the index, even creating it, so the next open can find the
    // book without a listing.
    EXPECT_EQ(load_device_index(), std::vector<std::string>{target});
}
