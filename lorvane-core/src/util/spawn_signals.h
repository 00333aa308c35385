#pragma once

#include <spawn.h>

namespace lorvane {

// Spawn attributes for a child that starts with default signal handling and
// an empty signal mask, whatever the starting thread blocks or ignores.
class CleanSignalsSpawn {
public:
    CleanSignalsSpawn();
    ~CleanSignalsSpawn();
    CleanSignalsSpawn(const CleanSignalsSpawn&) = delete;
    CleanSignalsSpawn& operator=(const CleanSignalsSpawn&) = delete;

    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes{};
};

} // namespace lorvane
