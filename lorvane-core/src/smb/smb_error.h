#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// What kind of share failure a text describes; only ever compared.
enum class SmbErrorKind { Auth, NotFound, Other, SharingViolation };

struct SmbError {
    SmbErrorKind kind = SmbErrorKind::Other;
    std::string text; // as received, letter case kept
};

// Sorts a share client's failure text into a kind by keywords.
SmbError classify_smb_error(std::string_view text);

// True when the text names a network failure worth a retry.
bool is_network_error_text(std::string_view text);

// True when the text names a refused login or access.
bool is_auth_error_text(std::string_view text);

} // namespace lorvane
