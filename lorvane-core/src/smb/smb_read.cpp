#include "smb/smb_read.h"

#include "smb/smb_worker_backend.h"
#include "util/text.h"

namespace lorvane {

namespace {

SmbPool& shared_pool()
{
    // Lives until the process ends: nothing logs off at exit (the workers
    // end with the program).
    static auto* backend = new SmbWorkerBackend();
    static auto* pool = new SmbPool(*backend);
    return *pool;
}

} // namespace

Result<std::vector<std::uint8_t>, SmbError> smb_read_pooled(const SmbFileRequest& request)
{
    return shared_pool().read(request);
}

Result<std::vector<std::uint8_t>, SmbError> smb_read_start_pooled(const SmbFileRequest& request, std::uint64_t count)
{
    return shared_pool().read_start(request, count);
}

bool is_oversize_text(std::string_view text)
{
    return starts_with(text, "unusable size ");
}

} // namespace lorvane
