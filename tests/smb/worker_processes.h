#pragma once

// The share workers a process has started, as the kernel lists its children:
// for the share tests and the share bench.

#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace workerprocs {

// The first line of a /proc file, or empty.
inline std::string first_line(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Children of `pid` (zombies included: a child that was not reaped is still
// listed) whose name is the share worker's.
inline std::vector<pid_t> share_workers_of(pid_t pid)
{
    std::vector<pid_t> workers;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder)
        return workers;
    while (const dirent* task = readdir(folder)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream children(tasks + "/" + task->d_name + "/children");
        long child = 0;
        while (children >> child) {
            // The kernel keeps 15 characters of a process's name.
            if (first_line("/proc/" + std::to_string(child) + "/comm") == std::string("lorvane-smb-worker", 15))
                workers.push_back(static_cast<pid_t>(child));
        }
    }
    closedir(folder);
    return workers;
}

// True when the process no longer runs: gone, or a zombie nobody reaped yet.
inline bool has_ended(pid_t pid)
{
    const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

} // namespace workerprocs
