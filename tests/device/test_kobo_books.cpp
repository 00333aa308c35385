// Opening and sending books on the stand-in device, through the boundary
// calls: a real sshd, a real /mnt/onboard and a launcher that logs the file
// it was asked to open.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include "device_test_support.h"
#include "epub_fixture.h"
#include "ffi_test_support.h"
#include "kobo/device_index.h"
#include "launcher_fixture.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

using namespace lorvane;
using namespace lorvane::fixtures;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using Paths = std::vector<std::string>;

// SetUp deletes everything inside this folder before a test, so the program must run where it is
// the rig's device and not a folder anyone needs.
const fs::path onboard = "/mnt/onboard";
// Holds one line per start, "started " and then the file. launched() depends on that form.
const fs::path launched_log = "/tmp/koreader-started.log";

// The search resumes one character after a match, so overlapping matches count too: "aa" is found
// twice in "aaa". The "Accepted " that connections() looks for cannot overlap itself.
std::size_t count_of(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// An EPUB of some hundred kilobytes: several upload chunks.
std::vector<std::uint8_t> big_epub()
{
    // The bytes come from a fixed seed, so the book is the same on every run and a failed
    // comparison can be repeated.
    std::vector<std::uint8_t> filler(300000);
    std::uint32_t x = 12345;
    for (auto& b : filler) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The first step
        // gives 3554416254, whose top byte is 211.
        x = x * 1103515245 + 12345;
        // The top byte is taken because the low bits of such a generator repeat quickly; the
        // lowest one merely alternates.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    EpubSpec spec;
    spec.opf = opf_text("<dc:title>The Hobbit</dc:title>", "");
    // Stored without compression, the filler keeps its full 300000 bytes inside the archive.
    spec.extra.push_back({"OEBPS/filler.bin", filler, ZipMethod::Store});
    return epub_bytes(spec);
}

// Gives each test an emptied device, no index, no launch log and a fresh starting point in the
// sshd log. open() and sync() then go through the JSON boundary calls, and the tests check three
// traces: the launch log, the saved index and the number of logins. These are fixed paths shared
// by all the tests, so two of them must not run at the same time on one device.
class KoboBooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = device_rig();
        // The entries go but the folder itself stays, since the tests put their books there and
        // one mounts a file system over it.
        for (const auto& entry : fs::directory_iterator(onboard))
            fs::remove_all(entry.path());
        // A stand-in for KOReader's start script that notes each start.
        write_file(launcher_path, launcher_fixture());
        // This replaces the mode with read, write and execute for the owner; the script has to be
        // executable to be started.
        fs::permissions(launcher_path, fs::perms::owner_all);
        // launched() counts the lines of the whole log, so a line left by an earlier test would
        // pass for a start in this one.
        fs::remove(launched_log);
        fs::remove(device_index_file());
        // The sshd log keeps growing across tests. Remembering its present size lets connections()
        // count just what is added from here on.
        log_offset = read_file(rig.sshd_log).size();
    }

    // Adds the login to a copy of the caller's parameters. The values come from the rig member at
    // the time of the call, so a test can change rig.password and have the next call use it.
    json device_params(json more) const
    {
        more["ip"] = rig.ip;
        more["password"] = rig.password;
        return more;
    }

    // Returns what is under "ok". Outcomes such as "failed" or "missing" arrive there as well, so
    // tests must look at "status"; an answer without "ok" makes at() throw and fails the test.
    json open(const std::string& title, const std::string& author, json more = json::object())
    {
        more["title"] = title;
        more["author"] = author;
        return take_json(lorvane_open_on_kobo(device_params(more).dump().c_str())).at("ok");
    }

    // Book ids follow the order in which the spec lists the books, starting at 1.
    json sync(const fs::path& library, std::int64_t book_id)
    {
        const json more = {{"source", "local"}, {"local_dir", library.string()}, {"book_id", book_id}};
        return take_json(lorvane_sync_to_kobo(device_params(more).dump().c_str())).at("ok");
    }

    // Logins since the test began (each device command is one connection).
    std::size_t connections() const { return count_of(read_from(rig.sshd_log, log_offset), "Accepted "); }

    // The content is no real EPUB: the open tests depend on where a file is and what it is called.
    static void put(const std::string& device_path) { write_file(device_path, "epub"); }
    // The files KOReader was started on, once `count` starts are logged: the
    // device starts the launcher in the background, and on a busy machine it
    // may still be on its way when the open has answered.
    static Paths launched(std::size_t count = 0)
    {
        // After a minute the loop returns what it has, so a start that does not come shows up as a
        // failed comparison and not as a hanging test.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        Paths paths;
        for (;;) {
            // The whole log is read again in each round, so the paths of the round before must go
            // first.
            paths.clear();
            for (const std::string& line : lines(read_file(launched_log)))
                paths.push_back(line.substr(std::string("started ").size()));
            // With the default count of 0 the first reading is returned without waiting. Starts
            // beyond the count are returned too, so comparing the whole list also catches one too
            // many.
            if (paths.size() >= count || std::chrono::steady_clock::now() > give_up)
                return paths;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Returns just the lines that end in a newline: "a\nb" gives "a". A log line still being
    // written is thus left for the next round instead of being cut short.
    static Paths lines(const std::string& text)
    {
        Paths out;
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

    // A copy that belongs to this test; changing it does not affect the next one.
    DeviceRig rig;
    // A position in bytes. Tests move it forward to count the logins of a later call by
    // themselves.
    std::size_t log_offset = 0;
};

} // namespace

// The prediction moves the article to the end ("Hobbit, The") and drops the last dot of the
// author's folder ("Tolkien, J. R. R"), while the file name keeps the author as given.
TEST_F(KoboBooks, OpensABookAtItsPredictedPath)
{
    const std::string path = "/mnt/onboard/Tolkien, J. R. R/Hobbit, The - J. R. R. Tolkien.kepub.epub";
    put(path);
    const json outcome = open("The Hobbit", "J. R. R. Tolkien");
    EXPECT_EQ(outcome.at("status"), "opened");
    EXPECT_EQ(outcome.at("path"), path);
    EXPECT_NE(outcome.at("output").get<std::string>().find("launched: " + path), std::string::npos);
    EXPECT_EQ(launched(1), Paths{path});
    EXPECT_EQ(connections(), 3u); // probe, existence test, launch
    // Nothing was listed, so there was nothing to save as an index.
    EXPECT_FALSE(fs::exists(device_index_file()));
}

// The index knows nothing of the wanted book and names one that is no longer on the device, so the
// answer has to come from a listing.
TEST_F(KoboBooks, AMovedBookIsFoundByAFreshListing)
{
    save_device_index({"/mnt/onboard/Austen/Emma.epub"});
    const std::string moved = "/mnt/onboard/Moved/The Hobbit - Tolkien.epub";
    put(moved);
    put("/mnt/onboard/Austen/Persuasion.epub");
    const json outcome = open("The Hobbit", "J. R. R. Tolkien");
    EXPECT_EQ(outcome.at("status"), "opened");
    EXPECT_EQ(outcome.at("path"), moved);
    EXPECT_EQ(launched(1), Paths{moved});
    // The listing replaces the old index: Emma, which is not on the device, is gone. The order is
    // that of the paths, not the order in which the files were put there.
    EXPECT_EQ(load_device_index(), (Paths{"/mnt/onboard/Austen/Persuasion.epub", moved}));
    // Probe, existence test, listing and launch.
    EXPECT_EQ(connections(), 4u);
}

// The first open builds the index and the rename makes it stale. The second open trusts the index,
// fails to launch the old path, lists the device and launches the new one.
TEST_F(KoboBooks, ABookMovedSinceItWasIndexedIsListedAgain)
{
    const std::string first = "/mnt/onboard/Old/Emma - Jane Austen.epub";
    const std::string moved = "/mnt/onboard/New/Emma - Jane Austen.epub";
    put(first);
    EXPECT_EQ(open("Emma", "Jane Austen").at("path"), first);
    EXPECT_EQ(load_device_index(), Paths{first});
    ASSERT_EQ(launched(1), Paths{first});

    fs::create_directories(fs::path(moved).parent_path());
    fs::rename(first, moved);
    // Leaves the logins of the first open out of the count below.
    log_offset = read_file(rig.sshd_log).size();
    const json outcome = open("Emma", "Jane Austen");
    EXPECT_EQ(outcome.at("status"), "opened") << outcome;
    EXPECT_EQ(outcome.at("path"), moved);
    EXPECT_EQ(load_device_index(), Paths{moved});
    // The attempt on the old path is absent: it failed before the launcher was started.
    EXPECT_EQ(launched(2), (Paths{first, moved}));
    EXPECT_EQ(connections(), 5u); // probe, existence test, launch, listing, launch
}

// Compares the complete answer, so an added or dropped field fails the test. The blanks around the
// title are gone from both the message and the predicted path.
TEST_F(KoboBooks, AMissingBookIsListedTwiceAndCarriesItsSize)
{
    TempDir dir;
    LibrarySpec spec;
    spec.books.push_back({.title = "Dune", .authors = {"Frank Herbert"}, .formats = {"EPUB"}});
    const fs::path library = write_library(dir.path() / "lib", spec);
    put("/mnt/onboard/Austen/Emma.epub");

    const json with_book = {{"source", "local"}, {"local_dir", library.string()}, {"book_id", 1}};
    const json outcome = open(" Dune ", "Frank Herbert", with_book);
    EXPECT_EQ(outcome, (json{{"status", "missing"},
                             {"predicted", "/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.kepub.epub"},
                             {"size_bytes", 1000},
                             {"message", "No match for: \"Dune\" by Herbert (predicted: Herbert, Frank/Dune - Frank "
                                         "Herbert.kepub.epub not found \u2192 strict 1 books, 0 matched)\nCheck "
                                         "Calibre Kobo template or re-sync Kobo."}}));
    EXPECT_EQ(connections(), 4u); // probe, existence test, two listings
    // The listing is saved although the book was not in it. That is why the next open needs one
    // listing and not two.
    EXPECT_EQ(load_device_index(), Paths{"/mnt/onboard/Austen/Emma.epub"});

    // With an index: one listing; without a library book: no size.
    log_offset = read_file(rig.sshd_log).size();
    const json again = open("Dune", "Frank Herbert");
    EXPECT_EQ(again.at("status"), "missing");
    EXPECT_EQ(again.at("size_bytes"), -1);
    EXPECT_EQ(connections(), 3u);
    // Called without a count, since no start is expected and there is nothing to wait for.
    EXPECT_TRUE(launched().empty());
}

// Neither copy is at the predicted path, which would end in ".kepub.epub", so both are found by
// listing. The " (1)" after the author does not keep the second from matching.
TEST_F(KoboBooks, TwoCopiesAreAmbiguous)
{
    put("/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.epub");
    put("/mnt/onboard/Old/Dune - Frank Herbert (1).epub");
    const json outcome = open("Dune", "Frank Herbert");
    EXPECT_EQ(outcome, (json{{"status", "ambiguous"},
                             {"message", "2 matches for \"Dune\" by Herbert (strict) \u2014 ambiguous, not opening:\n"
                                         "  Herbert, Frank/Dune - Frank Herbert.epub\n"
                                         "  Old/Dune - Frank Herbert (1).epub"}}));
    EXPECT_TRUE(launched().empty());
}

// The index names a file on an otherwise bookless device, so listing again cannot find it
// elsewhere. The answer is then "failed" with the launch's own error, not "missing".
TEST_F(KoboBooks, AFileGoneBeforeTheLaunchFails)
{
    const std::string gone = "/mnt/onboard/Gone/Emma - Jane Austen.epub";
    save_device_index({gone});
    const json outcome = open("Emma", "Jane Austen");
    EXPECT_EQ(outcome,
              (json{{"status", "failed"}, {"code", 1}, {"message", "Failed to open on Kobo: not found: " + gone}}));
    EXPECT_TRUE(launched().empty());
}

TEST_F(KoboBooks, ShellCharactersReachTheDeviceAsText)
{
    // Found by listing: the device's own name, quotes and backslash included.
    const std::string listed = "/mnt/onboard/O'Brien, Zo\u00EB/Don't Panic $HOME (1) `id` \\ x - Zo\u00EB O'Brien.epub";
    put(listed);
    // Found at the predicted path, which keeps $, backquotes and parentheses.
    const std::string predicted = "/mnt/onboard/O_Brien, Zoe/Cafe $(id) `id` (2) - Zoe O_Brien.kepub.epub";
    put(predicted);

    const json first = open("Don't Panic $HOME (1) `id` \\ x", "Zo\u00EB O'Brien");
    EXPECT_EQ(first.at("status"), "opened") << first;
    EXPECT_EQ(first.at("path"), listed);
    // Waits for the first background start before the second open, which fixes the order of the
    // two log lines checked at the end.
    ASSERT_EQ(launched(1), Paths{listed});
    const json second = open("Caf\u00E9 $(id) `id` (2)", "Zo\u00EB O'Brien");
    EXPECT_EQ(second.at("status"), "opened") << second;
    EXPECT_EQ(second.at("path"), predicted);
    EXPECT_EQ(launched(2), (Paths{listed, predicted}));
}

// The login error passes through as it is, with its code 255, and is not reported as a missing
// book.
TEST_F(KoboBooks, ARefusedLoginStopsAtTheProbe)
{
    rig.password = "wrong";
    const json outcome = open("Emma", "Jane Austen");
    EXPECT_EQ(outcome, (json{{"status", "failed"},
                             {"code", 255},
                             {"message", "SSH password rejected for 127.0.0.2 \u2014 check Settings \u2192 Kobo."}}));
}

// Adds a local library of three books to the emptied device: 1 has a real EPUB, 2 an EPUB file of
// zero bytes, 3 no EPUB at all.
class KoboSends : public KoboBooks {
protected:
    void SetUp() override
    {
        // The override replaces the base version, so the device is cleaned only if this is called.
        KoboBooks::SetUp();
        epub = big_epub();
        LibrarySpec spec;
        spec.books.push_back({.title = "The Hobbit",
                              .authors = {"J. R. R. Tolkien"},
                              .path = "Tolkien/The Hobbit (1)",
                              .formats = {"EPUB"},
                              .files = {{"The Hobbit - J. R. R. Tolkien.epub", epub}}});
        spec.books.push_back({.title = "Blank",
                              .authors = {"Ann Lee"},
                              .path = "Lee/Blank",
                              .formats = {"EPUB"},
                              .files = {{"Blank - Ann Lee.epub", {}}}});
        spec.books.push_back({.title = "Paper", .authors = {"Ann Lee"}, .formats = {"PDF"}});
        library = write_library(dir.path() / "lib", spec);
    }

    // The same path that opening predicts for this book, so a sent book is found later without a
    // listing.
    const std::string target = "/mnt/onboard/Tolkien, J. R. R/Hobbit, The - J. R. R. Tolkien.kepub.epub";
    // Holds the library's files, so it has to live as long as the test.
    TempDir dir;
    fs::path library;
    std::vector<std::uint8_t> epub;
};

TEST_F(KoboSends, SendsTheEpubAndOpensIt)
{
    save_device_index({"/mnt/onboard/Austen/Emma.epub"});
    const json outcome = sync(library, 1);
    EXPECT_EQ(outcome.at("status"), "opened") << outcome;
    EXPECT_EQ(outcome.at("path"), target);
    const std::string sent = read_file(target);
    EXPECT_TRUE(sent == std::string(epub.begin(), epub.end())) << sent.size() << " bytes";
    // No file under the temporary name is left beside the finished book.
    EXPECT_FALSE(fs::exists(target + ".part"));
    // Emma is still there although it is not on the device: sending adds the new path to the saved
    // index and does not list again.
    EXPECT_EQ(load_device_index(), (Paths{"/mnt/onboard/Austen/Emma.epub", target}));
    EXPECT_EQ(launched(1), Paths{target});

    // Sent again: it is there already, and nothing changes.
    const json again = sync(library, 1);
    EXPECT_EQ(again, (json{{"status", "failed"},
                           {"code", 1},
                           {"message", "The book appeared on the Kobo since \u2014 just tap Read on Kobo again."}}));
    EXPECT_EQ(load_device_index(), (Paths{"/mnt/onboard/Austen/Emma.epub", target}));

    // Opening it now finds it at its predicted path.
    EXPECT_EQ(open("The Hobbit", "J. R. R. Tolkien").at("path"), target);
    // Two starts in all, one from the first send and one from the open. The refused second send
    // started nothing.
    EXPECT_EQ(launched(2), (Paths{target, target}));
}

TEST_F(KoboSends, AFullDeviceGetsNothing)
{
    // 1 MiB of room is less than the book plus the margin.
    ASSERT_EQ(::mount("lorvane-small", onboard.c_str(), "tmpfs", 0, "size=1m"), 0);
    // The book has little more than 300000 bytes and would fit into 1 MiB; it is the margin that
    // makes the send refuse.
    const json outcome = sync(library, 1);
    // Must be read before the unmount, after which the path shows the folder underneath again.
    const bool empty = fs::is_empty(onboard);
    ::umount2(onboard.c_str(), 0);
    EXPECT_EQ(outcome, (json{{"status", "failed"},
                             {"code", 1},
                             {"message", "Kobo storage is full \u2014 free space and try again."}}));
    EXPECT_TRUE(empty);
}

TEST_F(KoboSends, EmptyMissingOrOversizeEpubsNeverReachTheDevice)
{
    EXPECT_EQ(sync(library, 2).at("message"), "Calibre's EPUB file is empty \u2014 not syncing.");
    EXPECT_EQ(sync(library, 3).at("message"), "No EPUB format in Calibre for this book \u2014 sync needs an EPUB.");
    // 3 GiB, sparse: refused by its size.
    fs::resize_file(library / "Tolkien/The Hobbit (1)/The Hobbit - J. R. R. Tolkien.epub", std::uint64_t{3} << 30);
    // The limit is 2^29 - 1 bytes, one below 512 MiB; 3 GiB is 3221225472.
    EXPECT_EQ(sync(library, 1).at("message"),
              "Sync failed: Calibre's EPUB file is too large to send (3221225472 bytes; at most 536870911).");
    // All three were refused on the library's side, before any login.
    EXPECT_EQ(connections(), 0u);
}

TEST_F(KoboSends, TheDevicesErrorOutputSaysWhyASendFailed)
{
    // A file where the author's folder should be: mkdir fails, and says so
    // only on its standard error.
    put("/mnt/onboard/Tolkien, J. R. R");
    const json outcome = sync(library, 1);
    EXPECT_EQ(outcome.at("status"), "failed");
    const std::string message = outcome.at("message");
    // The rest of the wording is up to the device's mkdir, so the test checks the prefix and the
    // folder's name.
    EXPECT_TRUE(message.starts_with("Sync failed: mkdir: ")) << message;
    EXPECT_NE(message.find("Tolkien, J. R. R"), std::string::npos) << message;
}
