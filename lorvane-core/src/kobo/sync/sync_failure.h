#pragma once

#include <string>

namespace lorvane {

// Why a send stopped before the book was on the device.
struct SyncFailure {
    enum class Kind { NoEpub, EmptyEpub, StorageFull, AppearedSince, Other };
    Kind kind = Kind::Other;
    std::string detail; // for Other: the command output or connection message

    static SyncFailure other(std::string detail) { return {Kind::Other, std::move(detail)}; }

    // The user-facing text; Other shows at most 300 characters of its detail.
    std::string message() const;
};

} // namespace lorvane
