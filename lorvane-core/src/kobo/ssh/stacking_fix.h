#pragma once

#include <string>
#include <vector>

#include "kobo/ssh/system_ssh.h"

namespace lorvane {

// One shell command that prints "ok" when KOReader's launcher hands a second
// launch over to the running reader and the patch that takes it up is in
// place, else "missing".
std::string stacking_fix_check_command();

// The three install commands, in the order they run: the patches folder,
// the patch file (through a temporary file), and the one-time launcher edit
// (with a backup copy) followed by "sync". Running them again changes
// nothing but the patch file.
std::vector<std::string> stacking_fix_install_commands();

// The KOReader patch "2-handoff.lua" (ends with a line feed).
const std::string& handoff_patch_lua();

// A check run says "installed": ssh itself ran and exited with 0, and the
// command's own standard output holds "ok". ssh's messages (standard error,
// or an unreachable host) never count.
bool output_contains_ok(const SystemSshRun& check);

} // namespace lorvane
