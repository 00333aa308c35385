#pragma once

#include <cstdint>
#include <vector>

#include "lorvane/result.h"
#include "smb/smb_error.h"
#include "smb/smb_login.h"

namespace lorvane {

// Reads one whole file from a share over a pooled connection.
Result<std::vector<std::uint8_t>, SmbError> smb_read_pooled(const SmbFileRequest& request);

} // namespace lorvane
