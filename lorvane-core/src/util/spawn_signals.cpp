/*
 * Fills posix_spawn attributes that reset the child's signal state, and destroys them with the
 * object.
 */
#include "util/spawn_signals.h"

#include <csignal>

namespace lorvane {

CleanSignalsSpawn::CleanSignalsSpawn()
{
    posix_spawnattr_init(&m_attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&m_attributes, &all);
    posix_spawnattr_setsigmask(&m_attributes, &none);
    // Without these flags posix_spawn ignores both sets stored above.
    posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

CleanSignalsSpawn::~CleanSignalsSpawn()
{
    posix_spawnattr_destroy(&m_attributes);
}

} // namespace lorvane
