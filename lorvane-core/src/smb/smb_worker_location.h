#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lorvane/result.h"

namespace lorvane {

// The file of the program or shared library that holds this code.
std::filesystem::path core_module_path();

// Where the share worker is looked for, in order: beside the module, in the
// install tree's libexec folder as seen from the module (the program in
// bin/, the library in lib/), and where the build tree put it.
std::vector<std::filesystem::path> smb_worker_candidates(const std::filesystem::path& module);

// The first candidate that is an executable file, or a text naming every
// place looked at.
Result<std::filesystem::path, std::string> find_smb_worker();

// For tests: start this executable instead of looking (empty: look again).
void use_smb_worker_executable(std::filesystem::path executable);

} // namespace lorvane
