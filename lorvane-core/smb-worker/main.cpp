// lorvane-smb-worker: one share connection's client, in a process of its own.
// The core starts one per connection with the connection's socket as
// descriptor 3 and its own process id as the argument; the login comes as
// the first message on the socket, never on the command line.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include "smb/smb_worker_session.h"

namespace {

constexpr int link_fd = 3;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "lorvane-smb-worker is started by the program, one per share connection\n");
        return 2;
    }
    // Ends with the program, even when the program is killed.
    const long parent = std::strtol(argv[1], nullptr, 10);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        return 0;
    // A program gone away shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // No static clean-up: the client is either closed already or given up,
    // and given up means nothing more is sent to the server.
    ::_exit(lorvane::serve_share_worker(link_fd));
}
