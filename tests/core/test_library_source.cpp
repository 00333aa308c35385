/*
 * Checks how a JSON settings text becomes either a local folder or an SMB share, and how the
 * share's folder is cleaned up on the way. The parse tests go through Json::parse and then
 * parse_library_source, which answers with a variant or an error text. The last test calls
 * new_smb_source directly, without JSON.
 */
#include <gtest/gtest.h>

#include "db/library_source.h"

using namespace lorvane;

namespace {

Result<LibrarySource, std::string> parse(const char* text)
{
    return parse_library_source(Json::parse(text));
}

} // namespace

TEST(LibrarySourceParse, LocalNeedsAFolder)
{
    auto ok = parse(R"({"source":"local","local_dir":"/lib","host":"ignored"})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::get<LocalSource>(*ok).local_dir, "/lib");

    // Empty, not a text, or missing: all three give the same error.
    for (const char* text :
         {R"({"source":"local","local_dir":""})", R"({"source":"local","local_dir":5})", R"({"source":"local"})"}) {
        auto bad = parse(text);
        ASSERT_FALSE(bad) << text;
        EXPECT_EQ(bad.error(), "not configured: no local library folder");
    }
}

TEST(LibrarySourceParse, AnythingElseIsAShare)
{
    // Only the exact lower-case "local" selects the folder form. A wrong type, even for the whole
    // document, still gives a share instead of an error.
    for (const char* text : {R"({"source":"Local","local_dir":"/lib"})", R"({"host":"nas"})", "[1,2]", "\"x\"",
                             R"({"source":"smb","host":5,"share":null})"}) {
        auto parsed = parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_TRUE(std::holds_alternative<SmbSource>(*parsed)) << text;
    }
    auto smb = parse(R"({"source":"smb","host":"nas","share":"media","remote_dir":"/Books/Calibre/",)"
                     R"("user":"u","pass":"p","domain":"d"})");
    const auto& s = std::get<SmbSource>(*smb);
    EXPECT_EQ(s.remote_dir, "Books/Calibre");
    EXPECT_EQ(s.db_path, "Books/Calibre/metadata.db");
    EXPECT_EQ(s.login.host, "nas");
    EXPECT_EQ(s.login.user, "u");
    EXPECT_EQ(s.login.pass, "p");
    EXPECT_EQ(s.login.domain, "d");
}

TEST(LibrarySourceParse, RemoteDirStripping)
{
    struct Case {
        const char* in;
        const char* dir;
        const char* db;
    };
    // Only forward slashes at the very ends are stripped, so "\\Books\\" and " /a/ " stay whole.
    // An empty folder gives "metadata.db" with no slash before it.
    const Case cases[] = {{"///", "", "metadata.db"},
                          {"", "", "metadata.db"},
                          {"Books", "Books", "Books/metadata.db"},
                          {"\\Books\\", "\\Books\\", "\\Books\\/metadata.db"},
                          {" /a/ ", " /a/ ", " /a/ /metadata.db"}};
    for (const auto& c : cases) {
        const SmbSource s = new_smb_source("h", "s", c.in, "", "", "");
        EXPECT_EQ(s.remote_dir, c.dir) << c.in;
        EXPECT_EQ(s.db_path, c.db) << c.in;
    }
}
