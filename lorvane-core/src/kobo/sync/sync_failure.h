#pragma once

#include <string>

#include "kobo/ssh/command_output.h"

namespace lorvane {

// Why a send stopped before the book was on the device.
struct SyncFailure {
    enum class Kind { NoEpub, EmptyEpub, StorageFull, AppearedSince, Other };
    Kind kind = Kind::Other;
    std::string detail; // for Other: the command output or connection message

    static SyncFailure other(std::string detail) { return {Kind::Other, std::move(detail)}; }

    // Other with what a failed device command printed, followed by its
    // standard error, which often holds the only reason (a read-only or
    // missing folder).
    static SyncFailure of_command(const CommandOutput& failed);

    // The user-facing text; Other shows at most 300 characters of its detail.
    std::string message() const;
};

} // namespace lorvane
