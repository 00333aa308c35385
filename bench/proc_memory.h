#pragma once

// What /proc says of the memory of this process and of its children, for
// the benches.

#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

namespace procmem {

// The value of a "Name:  1234 kB" line of a /proc file, in kB; -1 when missing.
inline long kb_field(const std::string& file, const std::string& name)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    return -1;
}

// This process's peak resident size so far.
inline long peak_rss_kb()
{
    return kb_field("/proc/self/status", "VmHWM");
}

// The children of every thread of this process whose command name (cut to
// 15 characters by the kernel) starts with `comm_prefix`.
inline std::vector<long> children_named(const std::string& comm_prefix)
{
    std::vector<long> found;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return found;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        long pid = 0;
        while (children >> pid) {
            std::ifstream comm_file("/proc/" + std::to_string(pid) + "/comm");
            std::string comm;
            std::getline(comm_file, comm);
            if (comm.rfind(comm_prefix, 0) == 0)
                found.push_back(pid);
        }
    }
    closedir(tasks);
    return found;
}

} // namespace procmem
