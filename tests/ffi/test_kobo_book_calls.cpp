// The open and send calls' parameters and envelopes. No device is reached:
// the address is not numeric, so every device step fails before any traffic.
#include <gtest/gtest.h>

#include "ffi_test_support.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

using namespace lorvane::fixtures;
using nlohmann::json;

namespace {

// The text is a temporary at the call sites, so each one takes c_str() inside the same expression
// as the call that reads it.
std::string params(json object)
{
    return object.dump();
}

} // namespace

// Each case passes the checks before its own and fails there. The first lacks ip and book_id too,
// yet the source is what gets reported.
TEST(KoboBookCalls, SyncChecksSourceThenAddressThenBookId)
{
    TempDir dir;
    const std::string lib = dir.path().string();
    struct Case {
        json object;
        std::string error;
    };
    // A member of the wrong type counts as missing: the number 5 is no ip, and neither 12.0 nor
    // "12" is a book_id, which must be a JSON integer.
    const Case cases[] = {
        {json{{"source", "local"}, {"local_dir", ""}}, "not configured: no local library folder"},
        {json{{"source", "local"}, {"local_dir", lib}, {"ip", "  "}}, "missing ip"},
        {json{{"source", "local"}, {"local_dir", lib}, {"ip", 5}, {"book_id", 1}}, "missing ip"},
        {json{{"source", "local"}, {"local_dir", lib}, {"ip", "1.2.3.4"}, {"book_id", 12.0}}, "missing book_id"},
        {json{{"source", "local"}, {"local_dir", lib}, {"ip", "1.2.3.4"}, {"book_id", "12"}}, "missing book_id"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(take_json(lorvane_sync_to_kobo(params(c.object).c_str())), (json{{"error", c.error}})) << c.object;
    EXPECT_EQ(take_json(lorvane_sync_to_kobo(nullptr)), (json{{"error", "null string argument"}}));
    // rfind with position 0 tests for a prefix, which leaves the parser's own wording after it
    // open.
    EXPECT_EQ(take_json(lorvane_open_on_kobo("{\"ip\":")).at("error").get<std::string>().rfind("bad config json: ", 0),
              0u);
    // Open reports the ip first even with no source given, unlike the send call above.
    EXPECT_EQ(take_json(lorvane_open_on_kobo(R"({"title":"x"})")), (json{{"error", "missing ip"}}));
}

// A request that could be run but failed comes back under "ok" with status "failed"; "error" is
// left to requests refused as malformed or incomplete.
TEST(KoboBookCalls, DeviceFailuresAreOutcomes)
{
    // Without a usable library source the open still runs, by title and author.
    const json opened = take_json(lorvane_open_on_kobo(
        params({{"ip", "kobo.local"}, {"book_id", 3}, {"source", "local"}, {"local_dir", ""}, {"title", "Emma"}})
            .c_str()));
    EXPECT_EQ(opened, (json{{"ok",
                             {{"status", "failed"},
                              {"code", -1},
                              {"message", "Kobo is sleeping or unreachable at kobo.local \u2014 press power button to "
                                          "wake.\nbad kobo ip: kobo.local"}}}}));

    // An empty EPUB stops the send before the device is asked anything.
    TempDir dir;
    // Ids follow the order of the books here: Blank is 1, with a zero-byte EPUB, and Paper is 2,
    // with a PDF only.
    LibrarySpec spec;
    spec.books.push_back({.title = "Blank",
                          .authors = {"Ann Lee"},
                          .path = "Lee/Blank",
                          .formats = {"EPUB"},
                          .files = {{"Blank - Ann Lee.epub", {}}}});
    spec.books.push_back({.title = "Paper", .authors = {"Ann Lee"}, .formats = {"PDF"}});
    const auto lib = write_library(dir.path() / "lib", spec).string();
    // Returns the raw text, because parsing would lose the member order that the last check looks
    // at.
    auto sync = [&](int id) {
        return take(lorvane_sync_to_kobo(
            params({{"ip", "kobo.local"}, {"book_id", id}, {"source", "local"}, {"local_dir", lib}}).c_str()));
    };
    // The unusable address would give code -1, as above, so code 1 shows that the book was checked
    // first.
    EXPECT_EQ(
        json::parse(sync(1)),
        (json{{"ok",
               {{"status", "failed"}, {"code", 1}, {"message", "Calibre's EPUB file is empty \u2014 not syncing."}}}}));
    EXPECT_EQ(json::parse(sync(2)),
              (json{{"ok",
                     {{"status", "failed"},
                      {"code", 1},
                      {"message", "No EPUB format in Calibre for this book \u2014 sync needs an EPUB."}}}}));
    // The members are written in sorted order.
    EXPECT_EQ(sync(2).substr(0, 30), R"({"ok":{"code":1,"message":"No )");
}
