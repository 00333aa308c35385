#include "smb/smb_errno.h"

#include <cerrno>
#include <cstring>

namespace lorvane {

std::string system_error_text(int error)
{
    // The untranslated, thread-safe description (glibc).
    const char* message = strerrordesc_np(error);
    return message ? message : "Unknown error " + std::to_string(error);
}

std::string smb_errno_text(int error)
{
    const std::string message = system_error_text(error);
    switch (error) {
    case EACCES:
        return "logon_failure/access_denied (EACCES): " + message;
    case EPERM:
        return "logon_failure/access_denied (EPERM): " + message;
    case ENOENT:
        return "object_name_not_found (ENOENT): " + message;
    case ENOTDIR:
        return "object_name_not_found (ENOTDIR): " + message;
    case EBUSY:
        return "sharing violation (EBUSY): " + message;
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ECONNRESET:
    case EPIPE:
        // Plain, so that the failure stays a retried network error.
        return "network: " + message;
    case ECONNABORTED:
    case ENETRESET:
    case ENOTCONN:
        // What the client reports for a connection the server dropped, also
        // in the middle of a transfer: a fresh connection may still work.
        return "network: Connection reset (" + std::string(strerrorname_np(error)) + "): " + message;
    case 0:
        return "share client failed without a reason";
    default:
        return "errno " + std::to_string(error) + ": " + message;
    }
}

} // namespace lorvane
