#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// One shell line that starts KOReader on a device file in the background,
// logging to /tmp/koreader-open.log, lists KOReader's processes and prints
// "launched: {path}"; for a path that is not a regular file it prints
// "not found: {path}" and ends with status 1.
std::string koreader_launch_command(std::string_view path);

} // namespace lorvane
