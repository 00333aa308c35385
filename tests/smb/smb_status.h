#pragma once

// What the test smbd says of its connections, for the share tests and the
// share bench.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace smbstatus {

// The standard output of a shell command.
inline std::string output_of(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The smbd processes serving tree connections to a share, one per
// connection, as listed by the smbd whose configuration is `conf`.
inline std::vector<long> tree_connection_pids(const std::string& conf, const std::string& share)
{
    const std::string listing = output_of("smbstatus -s '" + conf + "' -S 2>/dev/null");
    std::vector<long> pids;
    std::size_t start = 0;
    while (start < listing.size()) {
        const std::size_t end = listing.find('\n', start);
        const std::string line = listing.substr(start, end - start);
        // "other        1234    127.0.0.1    Thu Dec ..."
        if (line.rfind(share + " ", 0) == 0)
            pids.push_back(std::strtol(line.c_str() + share.size(), nullptr, 10));
        start = end == std::string::npos ? listing.size() : end + 1;
    }
    return pids;
}

} // namespace smbstatus
