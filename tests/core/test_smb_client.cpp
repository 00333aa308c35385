#include <cerrno>
#include <numeric>

#include <gtest/gtest.h>

#include "smb/smb_client.h"
#include "smb/smb_errno.h"
#include "smb/smb_error.h"
#include "smb/smb_url.h"
#include "util/bytes.h"

using namespace lorvane;

// Slashes and backslashes both separate names, and the empty names around them vanish: "a//b"
// gives a/b, and a path of separators alone leaves the share with its closing slash.
TEST(ShareAddress, PathsSharesAndHosts)
{
    struct Case {
        const char* host;
        const char* share;
        const char* path;
        const char* address;
    } cases[] = {
        {"nas", "media", "Books/Calibre/metadata.db", "smb://nas/media/Books/Calibre/metadata.db"},
        {"nas", "media", "/Books/Calibre/metadata.db/", "smb://nas/media/Books/Calibre/metadata.db"},
        {"nas", "media", "\\Books\\Calibre\\metadata.db", "smb://nas/media/Books/Calibre/metadata.db"},
        {"nas", "media", "", "smb://nas/media/"},
        {"nas", "media", "/\\//", "smb://nas/media/"},
        {"nas", "media", "a//b", "smb://nas/media/a/b"},
        // Every name is encoded, so none can add a login, option or fragment.
        {"10.0.0.2", "my books", "50% #1 O'Brien/Été ü.epub",
         "smb://10.0.0.2/my%20books/50%25%20%231%20O%27Brien/%C3%89t%C3%A9%20%C3%BC.epub"},
        {"nas", "m@x", "a?b=c;d", "smb://nas/m%40x/a%3Fb%3Dc%3Bd"},
    };
    for (const auto& c : cases) {
        auto address = build_unc_path(c.host, c.share, c.path);
        ASSERT_TRUE(address) << c.path << ": " << address.error();
        EXPECT_EQ(*address, c.address);
    }

    struct Bad {
        const char* host;
        const char* share;
        const char* path;
        // Null where only the opening "bad UNC " is checked, not the full wording.
        const char* text;
    } bad[] = {
        {"", "media", "a", "bad UNC \\\\\\media\\a: no server name"},
        {"nas", "", "", "bad UNC \\\\nas\\: no share name"},
        {"nas", "a/b", "", "bad UNC \\\\nas\\a/b: the share name holds a path separator"},
        {"user:pw@nas", "media", "",
         "bad UNC \\\\user:pw@nas\\media: the server name holds a character an address "
         "cannot carry"},
        {"nas:4445", "media", "", nullptr},
        {"nas name", "media", "", nullptr},
    };
    for (const auto& b : bad) {
        auto address = build_unc_path(b.host, b.share, b.path);
        ASSERT_FALSE(address) << b.host;
        if (b.text) {
            EXPECT_EQ(address.error(), b.text);
        }
        EXPECT_TRUE(address.error().starts_with("bad UNC ")) << address.error();
    }
}

TEST(ShareFailureTexts, ErrnoWordsSortIntoKinds)
{
    struct Case {
        int error;
        SmbErrorKind kind;
        bool network;
    } cases[] = {
        {EACCES, SmbErrorKind::Auth, false},
        {EPERM, SmbErrorKind::Auth, false},
        {ENOENT, SmbErrorKind::NotFound, false},
        {ENOTDIR, SmbErrorKind::NotFound, false},
        {EBUSY, SmbErrorKind::SharingViolation, false},
        {ECONNREFUSED, SmbErrorKind::Other, true},
        {ETIMEDOUT, SmbErrorKind::Other, true},
        {ENETUNREACH, SmbErrorKind::Other, true},
        {EHOSTUNREACH, SmbErrorKind::Other, true},
        {EHOSTDOWN, SmbErrorKind::Other, true},
        {ENETDOWN, SmbErrorKind::Other, true},
        {ECONNRESET, SmbErrorKind::Other, true},
        {EPIPE, SmbErrorKind::Other, true},
        {ECONNABORTED, SmbErrorKind::Other, true},
        {ENETRESET, SmbErrorKind::Other, true},
        {ENOTCONN, SmbErrorKind::Other, true},
        {EINVAL, SmbErrorKind::Other, false},
        {0, SmbErrorKind::Other, false},
    };
    for (const auto& c : cases) {
        const std::string text = smb_errno_text(c.error);
        // The kind is found from the text alone, so the errno has to survive the trip through
        // words. Dropped links have no kind of their own: ECONNRESET and EINVAL both give Other,
        // and the network check tells them apart.
        EXPECT_EQ(classify_smb_error(text).kind, c.kind) << text;
        EXPECT_EQ(is_network_error_text(text), c.network) << text;
        EXPECT_EQ(text.find("status_"), std::string::npos) << text;
    }
}

namespace {

// The read loop with its blocks gathered into one buffer.
Result<Bytes, std::string> read_whole(std::uint64_t size, const ReadBlock& read_block)
{
    Bytes file;
    // Blocks are appended in the order they arrive; on a failure the bytes gathered so far go with
    // the buffer and the caller gets just the text.
    auto read = read_sized_file(size, read_block, [&](const std::uint8_t* bytes, std::size_t count) {
        file.insert(file.end(), bytes, bytes + count);
    });
    if (!read)
        return fail(std::move(read).error());
    return file;
}

} // namespace

TEST(ShareFileRead, BlocksOfOneMebibyte)
{
    std::vector<std::size_t> asked;
    auto serve = [&](std::uint8_t* buffer, std::size_t count) -> Result<std::size_t, std::string> {
        asked.push_back(count);
        // Each block counts up from its own number, 1 for the first, and wraps after 255, so the
        // byte at a block's start shows which call filled it.
        std::iota(buffer, buffer + count, static_cast<std::uint8_t>(asked.size()));
        return count;
    };
    auto file = read_whole(3500000, serve);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 3500000u);
    // Three full blocks make 3145728 bytes, and the last call asks for the 354272 left, not for a
    // full block.
    EXPECT_EQ(asked, (std::vector<std::size_t>{1048576, 1048576, 1048576, 354272}));
    EXPECT_EQ((*file)[1048576], 2); // the second block landed after the first
    // Block 4 starts at 4, so its last byte, 354271 places on, is 354275 modulo 256, or 227.
    EXPECT_EQ(file->back(), static_cast<std::uint8_t>(4 + 354271));

    asked.clear();
    // A size of zero succeeds with an empty file, and the server is not asked at all.
    auto empty = read_whole(0, serve);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(asked.empty());
}

TEST(ShareFileRead, ShortFileAndFailure)
{
    int calls = 0;
    // The file shrank after its size was reported: the bytes read so far.
    auto shrunk = read_whole(3000000, [&](std::uint8_t*, std::size_t count) -> Result<std::size_t, std::string> {
        // A count of 0 ends the loop with success. The buffer stays unfilled because only the size
        // is checked.
        return ++calls == 1 ? count : 0;
    });
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->size(), 1048576u);

    calls = 0;
    auto broken = read_whole(3000000, [&](std::uint8_t*, std::size_t count) -> Result<std::size_t, std::string> {
        if (++calls == 2)
            return fail(std::string("network: Connection reset by peer"));
        return count;
    });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "network: Connection reset by peer");
}

TEST(ShareState, OrderOfOperations)
{
    SmbState state(SmbLogin{"127.0.0.1", "reader", "pw", ""});
    EXPECT_FALSE(state.client);
    auto early = read_share_file(state, "metadata.db", 100, {});
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "not connected: connect_share first");

    // Without a client there is nothing to close.
    EXPECT_TRUE(disconnect_share(state));
    EXPECT_FALSE(state.share);

    // Set by hand, as if a share had been opened under the old login. New credentials must make a
    // client and forget the share, so the next read is turned away until connect_share has run.
    state.share = "books";
    set_smb_credentials(state, "other", "pw2", " CORP ");
    EXPECT_TRUE(state.client);
    EXPECT_FALSE(state.share);
    EXPECT_EQ(state.credentials->workgroup, "CORP");
    EXPECT_EQ(read_share_file(state, "metadata.db", 100, {}).error(), "not connected: connect_share first");
    EXPECT_TRUE(disconnect_share(state));
    EXPECT_FALSE(state.client);

    // A domain of blanks only leaves the client's default workgroup.
    set_smb_credentials(state, "reader", "pw", "  ");
    EXPECT_EQ(state.credentials->workgroup, "");
}
