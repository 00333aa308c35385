/*
 * Sorts failure texts by searching them for fixed keywords. Each entry point lowercases its text
 * first, because the keyword lists hold lower case only and the search is exact. The network test
 * stands apart from the kinds: a text such as "Connection reset" passes it yet classifies as
 * Other. Nothing is stored between calls.
 */
#include "smb/smb_error.h"

#include <array>

#include "util/text.h"

namespace lorvane {

namespace {

template <std::size_t N>
bool contains_any(const std::string& lowered, const std::array<std::string_view, N>& keywords)
{
    for (std::string_view keyword : keywords) {
        if (lowered.find(keyword) != std::string::npos)
            return true;
    }
    return false;
}

constexpr std::array<std::string_view, 4> auth_keywords{"logon", "logon_failure", "access_denied", "auth"};

// "network: Connection refused" matches through its last two words; the prefix "network:" alone
// matches nothing here.
constexpr std::array<std::string_view, 10> network_keywords{"timed out",
                                                            "timeout",
                                                            "broken pipe",
                                                            "connection reset",
                                                            "connection refused",
                                                            "network is down",
                                                            "network is unreachable",
                                                            "no route to host",
                                                            "host is down",
                                                            "host is unreachable"};

constexpr std::array<std::string_view, 8> not_found_keywords{"not found",   "no such",     "object_name", "object name",
                                                             "object_path", "bad_netpath", "not_found",   "status_"};

} // namespace

bool is_auth_error_text(std::string_view text)
{
    return contains_any(ascii_lower(text), auth_keywords);
}

bool is_network_error_text(std::string_view text)
{
    return contains_any(ascii_lower(text), network_keywords);
}

SmbError classify_smb_error(std::string_view text)
{
    const std::string lowered = ascii_lower(text);
    SmbErrorKind kind = SmbErrorKind::Other;
    // The first match wins, so the order matters: "NT_STATUS_ACCESS_DENIED" holds both
    // "access_denied" and "status_" and must meet the auth test first, just as
    // "NT_STATUS_SHARING_VIOLATION" must meet the sharing test before the not-found one.
    if (lowered.find("sharing") != std::string::npos)
        kind = SmbErrorKind::SharingViolation;
    else if (contains_any(lowered, auth_keywords))
        kind = SmbErrorKind::Auth;
    else if (contains_any(lowered, not_found_keywords))
        kind = SmbErrorKind::NotFound;
    return {kind, std::string(text)};
}

} // namespace lorvane
