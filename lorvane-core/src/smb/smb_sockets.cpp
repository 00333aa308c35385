/*
 * Finds this process's TCP sockets to remote port 445 and can end their connections without
 * closing the descriptors. The kernel's socket tables give inodes but no descriptors, while the
 * links in /proc/self/fd give the inode behind a descriptor, so the two are matched by inode.
 * Lists taken before and after some work can be compared to pick out the sockets it opened.
 */
#include "smb/smb_sockets.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace lorvane {

namespace {

constexpr unsigned smb_port = 445;

// Inodes of the sockets in one of /proc/self/net/tcp{,6} whose remote port is
// the SMB port ("0100007F:01BD" is 127.0.0.1:445).
void add_smb_inodes(const char* table, std::vector<unsigned long>& inodes)
{
    // A table that cannot be opened yields no lines and so adds no inodes.
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // The inode is the tenth column; a line that is too short or has no number there is passed
        // over.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const auto colon = remote.rfind(':');
        if (colon != std::string::npos && std::strtoul(remote.c_str() + colon + 1, nullptr, 16) == smb_port)
            inodes.push_back(inode);
    }
}

// The socket inode a descriptor names ("socket:[12345]"), or 0.
unsigned long socket_inode(int fd)
{
    char target[64];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminator, so one of the 64 bytes is held back for it.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return 0;
    target[n] = '\0';
    const std::string text(target);
    if (text.rfind("socket:[", 0) != 0)
        return 0;
    return std::strtoul(text.c_str() + 8, nullptr, 10);
}

} // namespace

std::vector<SmbSocket> open_smb_sockets()
{
    std::vector<unsigned long> inodes;
    add_smb_inodes("/proc/self/net/tcp", inodes);
    add_smb_inodes("/proc/self/net/tcp6", inodes);
    std::vector<SmbSocket> sockets;
    if (inodes.empty())
        return sockets;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return sockets;
    while (const dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Passes over "." and "..", the entries that are not descriptor numbers.
        if (end == entry->d_name || *end != '\0')
            continue;
        const unsigned long inode = socket_inode(static_cast<int>(fd));
        if (inode != 0 && std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
            sockets.push_back({static_cast<int>(fd), inode});
    }
    closedir(fds);
    return sockets;
}

std::vector<SmbSocket> new_smb_sockets(const std::vector<SmbSocket>& before, const std::vector<SmbSocket>& after)
{
    std::vector<SmbSocket> added;
    for (const SmbSocket& socket : after) {
        // Descriptor and inode must both match: if descriptor 7 had inode 100 before and has inode
        // 200 now, the number was reused and the socket counts as new.
        if (std::find(before.begin(), before.end(), socket) == before.end())
            added.push_back(socket);
    }
    return added;
}

void shut_down_smb_socket(const SmbSocket& socket)
{
    if (socket_inode(socket.fd) == socket.inode)
        shutdown(socket.fd, SHUT_RDWR);
}

void without_sigpipe(const std::function<void()>& work)
{
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigset_t pending_before;
    sigpending(&pending_before);
    // Standard signals do not queue, so a SIGPIPE raised by `work` would merge with one already
    // pending. That earlier one must stay, to be delivered as it would have been.
    const bool was_pending = sigismember(&pending_before, SIGPIPE) == 1;
    work();
    // Take back a SIGPIPE raised here, unless one was already waiting.
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
        const timespec no_wait{0, 0};
        // The signal must be consumed before the old mask returns, or unblocking would deliver it.
        // sigtimedwait can change errno, so the value `work` left is put back for the caller.
        const int saved = errno;
        sigtimedwait(&pipe_only, nullptr, &no_wait);
        errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace lorvane
