// Sending a book of a library on a share: the stand-in device and a private
// smbd in the same network namespace (tests/rigs/device_rig.sh around
// tests/rigs/smb_rig.sh).
#include <gtest/gtest.h>

#include <cstdlib>

#include "device_test_support.h"
#include "ffi_test_support.h"
#include "library_fixture.h"
#include "lorvane_ffi.h"

using namespace lorvane::fixtures;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// An unset variable gives an empty string, because building a std::string from a null pointer is
// not allowed. Unset and empty therefore look the same to the caller.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// Sends book 1 through the share, then asks for two books that must be refused. No fixture empties
// the device here, so the target must not exist beforehand: a book already there is answered with
// "failed".
TEST(KoboShareSend, SendsAnEpubReadFromTheShare)
{
    const DeviceRig rig = device_rig();
    ASSERT_FALSE(env("LORVANE_SMB_DIR").empty()) << "run inside tests/rigs/smb_rig.sh";

    std::vector<std::uint8_t> epub(200000);
    // The bytes start 0, 131, 6. Without i / 977 the pattern would repeat every 256 bytes, and a
    // block written twice or in the wrong place could go unnoticed.
    for (std::size_t i = 0; i < epub.size(); ++i)
        epub[i] = static_cast<std::uint8_t>(i * 131 + i / 977);
    LibrarySpec spec;
    spec.books.push_back({.title = "Emma",
                          .authors = {"Jane Austen"},
                          .path = "Austen/Emma (1)",
                          .formats = {"EPUB"},
                          .files = {{"Emma - Jane Austen.epub", epub}}});
    spec.books.push_back({.title = "Paper", .authors = {"Jane Austen"}, .formats = {"PDF"}});
    spec.books.push_back({.title = "Huge",
                          .authors = {"Jane Austen"},
                          .path = "Austen/Huge",
                          .formats = {"EPUB"},
                          .files = {{"Huge - Jane Austen.epub", std::vector<std::uint8_t>(100, 'e')}}});
    // Written straight into the folder the server shares; its name must agree with "remote_dir"
    // below.
    const fs::path library = write_library(fs::path(env("LORVANE_SMB_DIR")) / "Calibre", spec);
    // 3 GiB, sparse: refused by the size the server reports.
    fs::resize_file(library / "Austen/Huge/Huge - Jane Austen.epub", std::uint64_t{3} << 30);

    // The source "smb" replaces the local folder with the server's login. Later calls change just
    // the book id: 2 has no EPUB, 3 is the oversize one.
    json params = {{"ip", rig.ip},
                   {"password", rig.password},
                   {"source", "smb"},
                   {"host", env("LORVANE_SMB_HOST")},
                   {"share", env("LORVANE_SMB_SHARE")},
                   {"remote_dir", "Calibre"},
                   {"user", env("LORVANE_SMB_USER")},
                   {"pass", env("LORVANE_SMB_PASS")},
                   {"book_id", 1}};
    const json sent = take_json(lorvane_sync_to_kobo(params.dump().c_str())).at("ok");
    const std::string target = "/mnt/onboard/Austen, Jane/Emma - Jane Austen.kepub.epub";
    EXPECT_EQ(sent.at("status"), "opened") << sent;
    EXPECT_EQ(sent.at("path"), target);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 200000 bytes.
    EXPECT_TRUE(read_file(target) == std::string(epub.begin(), epub.end()));

    params["book_id"] = 2;
    EXPECT_EQ(take_json(lorvane_sync_to_kobo(params.dump().c_str())).at("ok").at("message"),
              "No EPUB format in Calibre for this book \u2014 sync needs an EPUB.");
    params["book_id"] = 3;
    EXPECT_EQ(take_json(lorvane_sync_to_kobo(params.dump().c_str())).at("ok").at("message"),
              "Sync failed: Calibre's EPUB file is too large to send (3221225472 bytes; at most 536870911).");
}
