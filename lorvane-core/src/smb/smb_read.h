#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lorvane/result.h"
#include "smb/smb_error.h"
#include "smb/smb_login.h"

namespace lorvane {

// Reads one whole file from a share over a pooled connection: the file's
// bytes, never empty, or the sorted failure.
Result<std::vector<std::uint8_t>, SmbError> smb_read_pooled(const SmbFileRequest& request);

// The first `count` bytes of a file on a share (none when it is missing),
// over the same pooled connections.
Result<std::vector<std::uint8_t>, SmbError> smb_read_start_pooled(const SmbFileRequest& request, std::uint64_t count);

// True for the failure of a file larger than its request's max_bytes; its
// text is "unusable size {n}" with the size the server reported.
bool is_oversize_text(std::string_view text);

} // namespace lorvane
