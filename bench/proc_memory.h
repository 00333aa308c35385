#pragma once

// What /proc says of the memory of a process, for the benches.

#include <fstream>
#include <string>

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

} // namespace procmem
