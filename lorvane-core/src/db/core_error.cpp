/*
 * Makes library read failures and words them for the user. Share failures are first mapped to a
 * kind by core_error_from_smb, and message() then picks the text by that kind, so a new kind needs
 * a case in both the mapping and the wording.
 */
#include "db/core_error.h"

namespace lorvane {

CoreError CoreError::not_found(std::string location, std::string detail)
{
    return {Kind::NotFound, std::move(location), std::move(detail)};
}

CoreError CoreError::auth(std::string location, std::string detail)
{
    return {Kind::Auth, std::move(location), std::move(detail)};
}

CoreError CoreError::unreachable(std::string location, std::string detail)
{
    return {Kind::Unreachable, std::move(location), std::move(detail)};
}

// Takes no location, and the message for this kind shows none.
CoreError CoreError::unreadable(std::string detail)
{
    return {Kind::Unreadable, {}, std::move(detail)};
}

std::string CoreError::message() const
{
    switch (kind) {
    case Kind::NotFound:
        return "Calibre database not found at " + location + ".\nCheck Settings \u2192 SMB server and Calibre path.\n"
               + detail;
    case Kind::Auth:
        return "SMB login failed for " + location + ".\nCheck Settings \u2192 SMB user and password.\n" + detail;
    case Kind::Unreachable:
        return "Could not reach the Calibre database at " + location + ".\n" + detail;
    // Leaves the switch for the shared return below, so the function returns text for every kind.
    case Kind::Unreadable:
        break;
    }
    return "Calibre database unreadable: " + detail;
}

CoreError core_error_from_smb(const SmbError& error)
{
    switch (error.kind) {
    case SmbErrorKind::Auth:
        return CoreError::auth({}, error.text);
    case SmbErrorKind::NotFound:
        return CoreError::not_found({}, error.text);
    // A file held open by another program counts as unreachable; the prefix keeps the cause
    // visible in the detail.
    case SmbErrorKind::SharingViolation:
        return CoreError::unreachable({}, "sharing violation: " + error.text);
    case SmbErrorKind::Other:
        break;
    }
    return CoreError::unreachable({}, error.text);
}

} // namespace lorvane
