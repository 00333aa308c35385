#pragma once

#include <memory>
#include <string>

#include <sys/types.h>

#include <libssh/libssh.h>

#include "kobo/ssh/command_output.h"
#include "kobo/ssh/deadline.h"
#include "kobo/ssh/device_address.h"
#include "kobo/ssh/kobo_target.h"
#include "lorvane/result.h"

namespace lorvane {

// One SSH connection to the device, driven without blocking so that every
// step keeps to the deadline it is given. Failures come back as the
// CommandOutput the device shell reports for them.
class SshConnection {
public:
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // TCP connection, SSH handshake and the host-key check against
    // kobo_known_hosts, all before `deadline`. No authentication is tried
    // here, so nothing is sent to a device whose key does not match.
    static Result<std::unique_ptr<SshConnection>, CommandOutput> open(const DeviceAddress& address,
                                                                      const std::string& ip, SteadyTime deadline);

    // Logs in as root with the password or key; anything but full success
    // before `deadline` is the rejection.
    Result<Unit, CommandOutput> log_in(const SshAuth& auth, const std::string& ip, SteadyTime deadline);

    // Waits until the socket has something for libssh (or libssh has
    // something to send), at most `cap_ms` and never past `deadline`. False
    // when the deadline has passed.
    bool wait_socket(SteadyTime deadline, int cap_ms = 100);

    ssh_session session() const { return m_session; }
    std::string error_text() const;

private:
    SshConnection(ssh_session session, int socket);
    Result<Unit, CommandOutput> check_host_key(const std::string& ip);
    // Why the handshake failed: libssh's text, or ours where it has none.
    std::string handshake_failure() const;

    // Whether m_socket still names the socket this connection opened.
    bool holds_its_socket() const;

    ssh_session m_session;
    // Ours to close, except that libssh closes it itself when the device ends
    // the connection (end of file, a failed send, the device's disconnect
    // message). The number is then free for any thread's next file, so it is
    // closed only while it still names this socket.
    int m_socket;
    dev_t m_socket_device = 0;
    ino_t m_socket_inode = 0;
};

} // namespace lorvane
