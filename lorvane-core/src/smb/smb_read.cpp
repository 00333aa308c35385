#include "smb/smb_read.h"

namespace lorvane {

// Share access arrives with the share client; until then every read fails
// plainly instead of pretending.
Result<std::vector<std::uint8_t>, SmbError> smb_read_pooled(const SmbFileRequest&)
{
    return fail(SmbError{SmbErrorKind::Other, "SMB share access is not available in this build"});
}

} // namespace lorvane
