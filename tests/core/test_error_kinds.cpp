/*
 * Pins how SMB error texts are sorted into kinds and how those kinds become the messages shown to
 * a user. classify_smb_error picks a kind from words in the text and keeps the text;
 * core_error_from_smb turns that result into a CoreError, whose message() puts the lines together.
 * Whole strings are compared, so a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include "db/core_error.h"
#include "smb/smb_error.h"

using namespace lorvane;

TEST(SmbErrorKinds, ClassifiesByKeywordInOrder)
{
    struct Case {
        const char* text;
        SmbErrorKind kind;
    };
    // Texts with words of two kinds fix the order of the checks: sharing violation comes before
    // access denied, and access denied before not found. "empty file" shows that the word "file"
    // alone does not mean NotFound.
    const Case cases[] = {
        {"STATUS_SHARING_VIOLATION", SmbErrorKind::SharingViolation},
        {"sharing violation, access_denied", SmbErrorKind::SharingViolation},
        {"STATUS_LOGON_FAILURE", SmbErrorKind::Auth},
        {"STATUS_ACCESS_DENIED", SmbErrorKind::Auth},
        {"Logon Failure", SmbErrorKind::Auth},
        {"Authentication required", SmbErrorKind::Auth},
        {"unauthorized", SmbErrorKind::Auth},
        {"access_denied: object not found", SmbErrorKind::Auth},
        {"STATUS_OBJECT_NAME_NOT_FOUND", SmbErrorKind::NotFound},
        {"STATUS_OBJECT_PATH_NOT_FOUND", SmbErrorKind::NotFound},
        {"STATUS_BAD_NETWORK_NAME", SmbErrorKind::NotFound},
        {"No such file or directory", SmbErrorKind::NotFound},
        {"empty file", SmbErrorKind::Other},
        {"Connection refused", SmbErrorKind::Other},
        {"", SmbErrorKind::Other},
    };
    for (const auto& c : cases) {
        const SmbError e = classify_smb_error(c.text);
        EXPECT_EQ(e.kind, c.kind) << c.text;
        // Matching ignores ASCII case, but the text is handed back exactly as it came in.
        EXPECT_EQ(e.text, c.text);
    }
}

TEST(SmbErrorKinds, NetworkAndAuthTests)
{
    // "TIMEOUTS" matches inside a longer word and in capitals.
    for (const char* text : {"Connection refused", "Operation timed out", "TIMEOUTS", "Broken pipe", "No route to host",
                             "Network is unreachable", "host is down"})
        EXPECT_TRUE(is_network_error_text(text)) << text;
    for (const char* text : {"", "STATUS_LOGON_FAILURE", "not found"})
        EXPECT_FALSE(is_network_error_text(text)) << text;
    // "auth" is found anywhere in the text, with no word boundary needed.
    EXPECT_TRUE(is_auth_error_text("oauth"));
    EXPECT_FALSE(is_auth_error_text(""));
    // Only ASCII is lower-cased: a non-ASCII capital does not match.
    EXPECT_FALSE(is_auth_error_text("\xC3\x84UTH"));
}

TEST(CoreErrorMessages, ThreeLineTexts)
{
    EXPECT_EQ(CoreError::not_found("file:///lib/metadata.db", "No such file or directory").message(),
              "Calibre database not found at file:///lib/metadata.db.\n"
              "Check Settings \u2192 SMB server and Calibre path.\nNo such file or directory");
    EXPECT_EQ(CoreError::auth("smb://nas/Media/Books/metadata.db", "STATUS_LOGON_FAILURE").message(),
              "SMB login failed for smb://nas/Media/Books/metadata.db.\n"
              "Check Settings \u2192 SMB user and password.\nSTATUS_LOGON_FAILURE");
    // This kind has no settings hint, and an empty detail still leaves the line feed before it.
    EXPECT_EQ(CoreError::unreachable("smb://h/s/p", "").message(),
              "Could not reach the Calibre database at smb://h/s/p.\n");
    EXPECT_EQ(CoreError::unreadable("backup: x").message(), "Calibre database unreadable: backup: x");
}

TEST(CoreErrorMessages, FromShareKinds)
{
    const CoreError sharing = core_error_from_smb(classify_smb_error("STATUS_SHARING_VIOLATION"));
    EXPECT_EQ(sharing.kind, CoreError::Kind::Unreachable);
    EXPECT_EQ(sharing.detail, "sharing violation: STATUS_SHARING_VIOLATION");
    // classify_smb_error gets just the text, so there is no location to pass on.
    EXPECT_TRUE(sharing.location.empty());
    EXPECT_EQ(core_error_from_smb(classify_smb_error("STATUS_LOGON_FAILURE")).kind, CoreError::Kind::Auth);
    EXPECT_EQ(core_error_from_smb(classify_smb_error("STATUS_OBJECT_NAME_NOT_FOUND")).kind, CoreError::Kind::NotFound);
    // Other shares the Unreachable kind with sharing violations, but its detail gets no prefix.
    const CoreError other = core_error_from_smb(classify_smb_error("Connection refused"));
    EXPECT_EQ(other.kind, CoreError::Kind::Unreachable);
    EXPECT_EQ(other.detail, "Connection refused");
}
