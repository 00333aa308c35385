#pragma once

namespace lorvane {

// The share worker's side of its socket: takes the login, then serves the
// program's requests one at a time (connect, read, disconnect) with one share
// client, until the program closes the socket or goes away. Returns the
// process's exit status: 0 when the program closed the socket, 2 when it
// sent something this side does not take.
int serve_share_worker(int fd);

} // namespace lorvane
