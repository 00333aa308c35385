#pragma once

#include <functional>
#include <vector>

namespace lorvane {

// One TCP socket of this process connected to a server's SMB port.
struct SmbSocket {
    int fd = -1;
    unsigned long inode = 0;
    friend bool operator==(const SmbSocket&, const SmbSocket&) = default;
};

// The process's sockets connected to port 445, the share client's port.
std::vector<SmbSocket> open_smb_sockets();

// The sockets of `after` that are not in `before`.
std::vector<SmbSocket> new_smb_sockets(const std::vector<SmbSocket>& before, const std::vector<SmbSocket>& after);

// Ends the connection of a socket the share client still holds, so that
// whatever the client still sends on it fails at once instead of waiting on
// the server. The descriptor stays open (its owner closes it); a descriptor
// that no longer names the same socket is left alone.
void shut_down_smb_socket(const SmbSocket& socket);

// Runs work with SIGPIPE held back on this thread: a write on a shut-down
// socket then fails with EPIPE instead of ending the process.
void without_sigpipe(const std::function<void()>& work);

} // namespace lorvane
