/*
 * Loops over write() until the whole buffer is out, moving on by however many bytes each call
 * accepted.
 */
#include "util/write_all.h"

#include <cerrno>
#include <unistd.h>

namespace lorvane {

bool write_all(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since retrying without progress could loop forever.
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace lorvane
