#pragma once

#include <cstddef>

namespace lorvane {

// Writes all `size` bytes to `fd`, going on after short writes and
// interruptions; false when the descriptor refuses any of it.
bool write_all(int fd, const void* data, std::size_t size);

} // namespace lorvane
