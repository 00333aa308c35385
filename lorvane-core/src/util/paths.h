#pragma once

#include <filesystem>

namespace lorvane {

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// The core's per-user data folder: $XDG_DATA_HOME, else $HOME/.local/share,
// else ".", each followed by the application's folder name. Created with its
// parents on every call; a failure shows later, when its files are used.
std::filesystem::path app_data_dir();

} // namespace lorvane
