#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "kobo/ssh/command_output.h"
#include "kobo/ssh/ssh_connection.h"
#include "kobo/ssh/utf8_stream_decoder.h"
#include "lorvane/result.h"

namespace lorvane {

// The remote shell of one call: a session channel whose standard output is
// gathered by channel callbacks while an event poll drives the connection.
class ShellChannel {
public:
    explicit ShellChannel(SshConnection& connection);
    ~ShellChannel();
    ShellChannel(const ShellChannel&) = delete;
    ShellChannel& operator=(const ShellChannel&) = delete;

    // Opens the session channel and asks for a shell (no pseudo-terminal, no
    // environment), without waiting for the shell request's reply.
    Result<Unit, CommandOutput> start(SteadyTime deadline);

    enum class Write { Done, Answered, Failed };

    // Writes all bytes; fails when no byte could be sent for `stall_secs`.
    // A shell that has already ended (a line ran "exit") or a reply over
    // max_device_reply_bytes ends the writing: read_until_marker gives the
    // answer, not a failed write.
    Write write_all(std::string_view bytes, std::uint64_t stall_secs);

    // Reads until the marker line, the shell's exit status, a reply over
    // max_device_reply_bytes, or the deadline. The standard error gathered
    // meanwhile comes with the answer as its error_output.
    CommandOutput read_until_marker(const std::string& marker, SteadyTime deadline);

private:
    static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* self);
    static void on_exit_status(ssh_session, ssh_channel, int status, void* self);
    bool poll_once(int max_ms);
    bool answered() const { return m_marked || m_exit_status || m_too_large; }
    CommandOutput with_error_output(CommandOutput answer);
    // The device has sent its end of file or closed the channel.
    bool channel_ended() const;
    // The shell's own answer once it has exited: all its output and status.
    CommandOutput exit_answer();

    SshConnection& m_connection;
    ssh_channel m_channel = nullptr;
    ssh_event m_event = nullptr;
    ssh_channel_callbacks_struct m_callbacks{};

    std::string m_marker;
    std::string m_received;
    std::size_t m_scan_from = 0;
    Utf8StreamDecoder m_decoder;
    std::string m_error_received;
    Utf8StreamDecoder m_error_decoder;
    std::optional<CommandOutput> m_marked;
    std::optional<int> m_exit_status;
    bool m_too_large = false;
};

} // namespace lorvane
