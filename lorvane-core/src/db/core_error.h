#pragma once

#include <string>

#include "smb/smb_error.h"

namespace lorvane {

// A failure to read the library, in the words the user sees.
struct CoreError {
    enum class Kind { NotFound, Auth, Unreachable, Unreadable };

    Kind kind = Kind::Unreadable;
    std::string location; // empty for Unreadable, or where the maker does not know it
    std::string detail;

    static CoreError not_found(std::string location, std::string detail);
    static CoreError auth(std::string location, std::string detail);
    static CoreError unreachable(std::string location, std::string detail);
    static CoreError unreadable(std::string detail);

    bool carries_location() const { return kind != Kind::Unreadable; }

    // The message of up to three lines shown to the user.
    std::string message() const;
};

// Translates a share failure; the location is left empty for the caller to fill.
CoreError core_error_from_smb(const SmbError& error);

} // namespace lorvane
