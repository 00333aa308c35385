#pragma once

#include <string>
#include <string_view>

#include "lorvane/result.h"

namespace lorvane {

// The share client's address of a share ("smb://host/share/") or of a path
// inside it ("smb://host/share/a/b"), from a path with '/' or '\' as
// separators; separators at either end are ignored. Every path segment and
// the share name are percent-encoded, so no name can add a login, a port, an
// option or another share to the address. Credentials never go in here.
// A host or share the address cannot carry fails with
// "bad UNC \\host\share[\path]: {reason}".
Result<std::string, std::string> build_unc_path(std::string_view host, std::string_view share, std::string_view path);

// One URL segment: every byte but the unreserved ASCII letters, digits and
// "-._~" as %XX (upper-case hex).
std::string percent_encode(std::string_view segment);

} // namespace lorvane
