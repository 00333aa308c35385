#pragma once

#include <functional>

namespace lorvane {

// Runs `work` on one thread that lives as long as the process, and waits for
// it. For starting children that must end with the program: Linux sends a
// child's parent-death signal when the thread that started it ends, and the
// threads of a pool come and go.
void run_on_lasting_thread(const std::function<void()>& work);

} // namespace lorvane
