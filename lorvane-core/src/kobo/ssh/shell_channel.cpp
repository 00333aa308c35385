#include "kobo/ssh/shell_channel.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "kobo/ssh/marked_output.h"
#include "util/text.h"

namespace lorvane {

namespace {

// How long output may still arrive after the shell's exit status.
constexpr auto exit_output_grace = std::chrono::seconds(2);

} // namespace

ShellChannel::ShellChannel(SshConnection& connection)
    : m_connection(connection)
{
}

ShellChannel::~ShellChannel()
{
    if (m_event) {
        ssh_event_remove_session(m_event, m_connection.session());
        ssh_event_free(m_event);
    }
    if (m_channel)
        ssh_channel_free(m_channel);
}

int ShellChannel::on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* self)
{
    auto* shell = static_cast<ShellChannel*>(self);
    const std::string_view bytes(static_cast<const char*>(data), len);
    // Standard error travels apart and is not part of the output; its start
    // is kept for the messages of a failed command. It is still taken after
    // the marker: a server that finds both streams ready sends the output
    // first, so error text written before the marker line can come right
    // behind it, in the same read.
    if (is_stderr) {
        const std::size_t room =
            max_device_error_bytes - std::min(max_device_error_bytes, shell->m_error_received.size());
        shell->m_error_received += shell->m_error_decoder.feed(bytes.substr(0, room));
        return static_cast<int>(len);
    }
    // Output may still come after the exit status (the server is free to
    // send the status before the last of the output), so only a found marker
    // or an oversize reply ends the collecting.
    if (shell->m_marked || shell->m_too_large)
        return static_cast<int>(len);
    const std::string text = shell->m_decoder.feed(bytes);
    if (text.size() > max_device_reply_bytes - shell->m_received.size()) {
        shell->m_too_large = true;
        std::string().swap(shell->m_received);
        return static_cast<int>(len);
    }
    shell->m_received += text;
    if (!shell->m_marker.empty())
        shell->m_marked = find_marked_output(shell->m_received, shell->m_marker, shell->m_scan_from);
    return static_cast<int>(len);
}

void ShellChannel::on_exit_status(ssh_session, ssh_channel, int status, void* self)
{
    auto* shell = static_cast<ShellChannel*>(self);
    if (!shell->answered())
        shell->m_exit_status = status;
}

Result<Unit, CommandOutput> ShellChannel::start(SteadyTime deadline)
{
    ssh_session session = m_connection.session();
    m_channel = ssh_channel_new(session);
    if (!m_channel)
        return fail(CommandOutput{"ssh channel failed: " + m_connection.error_text(), -1});

    // Registered before the shell exists, so no byte of its output is missed.
    m_callbacks.userdata = this;
    m_callbacks.channel_data_function = &ShellChannel::on_data;
    m_callbacks.channel_exit_status_function = &ShellChannel::on_exit_status;
    ssh_callbacks_init(&m_callbacks);
    ssh_set_channel_callbacks(m_channel, &m_callbacks);

    for (;;) {
        const int rc = ssh_channel_open_session(m_channel);
        if (rc == SSH_OK)
            break;
        if (rc == SSH_ERROR)
            return fail(CommandOutput{"ssh channel failed: " + m_connection.error_text(), -1});
        if (!m_connection.wait_socket(deadline))
            return fail(CommandOutput{"ssh channel failed: timed out waiting for the device", -1});
    }
    // The reply to the request comes later among the channel's messages.
    if (ssh_channel_request_shell(m_channel) == SSH_ERROR)
        return fail(CommandOutput{"ssh shell refused", -1});

    m_event = ssh_event_new();
    if (!m_event || ssh_event_add_session(m_event, session) != SSH_OK)
        return fail(CommandOutput{"ssh channel failed: cannot watch the connection", -1});
    return Unit{};
}

bool ShellChannel::poll_once(int max_ms)
{
    return ssh_event_dopoll(m_event, max_ms) != SSH_ERROR;
}

ShellChannel::Write ShellChannel::write_all(std::string_view bytes, std::uint64_t stall_secs)
{
    auto stall_deadline = deadline_after(std::chrono::steady_clock::now(), stall_secs);
    while (!bytes.empty()) {
        if (m_exit_status || m_too_large)
            return Write::Answered;
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 20));
        const int written = ssh_channel_write(m_channel, bytes.data(), static_cast<uint32_t>(chunk));
        if (written < 0)
            return m_exit_status || m_too_large ? Write::Answered : Write::Failed;
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            stall_deadline = deadline_after(std::chrono::steady_clock::now(), stall_secs);
            continue;
        }
        // The device's window is full: let the connection move on.
        if (millis_left(stall_deadline) == 0 || ssh_channel_is_closed(m_channel))
            return m_exit_status || m_too_large ? Write::Answered : Write::Failed;
        if (!poll_once(millis_left(stall_deadline, 100)))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Write::Done;
}

CommandOutput ShellChannel::with_error_output(CommandOutput answer)
{
    m_error_received += m_error_decoder.finish();
    answer.error_output = trim_unicode(normalize_line_ends(m_error_received));
    return answer;
}

CommandOutput ShellChannel::read_until_marker(const std::string& marker, SteadyTime deadline)
{
    m_marker = marker;
    // Output that came in while the lines were being written.
    if (!answered())
        m_marked = find_marked_output(m_received, m_marker, m_scan_from);
    // Set once the shell has exited: the server may send the status before
    // the last of the output, which is whole when the channel ends. A child
    // left running in the background can hold the channel open, so that wait
    // is short.
    std::optional<SteadyTime> output_end_by;
    for (;;) {
        if (m_too_large)
            return with_error_output(device_reply_too_large());
        if (m_marked)
            return with_error_output(*m_marked);
        if (m_exit_status && !output_end_by)
            output_end_by = std::min(deadline, std::chrono::steady_clock::now() + exit_output_grace);
        if (output_end_by && (channel_ended() || millis_left(*output_end_by) == 0))
            return exit_answer();
        const int left = millis_left(output_end_by.value_or(deadline), 1000);
        if (left == 0)
            break;
        const bool polled = poll_once(left);
        if (output_end_by && !polled)
            return exit_answer();
        if (answered())
            continue;
        // A channel or connection that has ended gives no more messages:
        // keep to a slow pace until the deadline instead of spinning.
        if (!polled || channel_ended())
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, millis_left(deadline, 100))));
    }
    m_received += m_decoder.finish();
    return with_error_output({trim_unicode(m_received) + "\n(timed out)", 124});
}

bool ShellChannel::channel_ended() const
{
    return ssh_channel_is_eof(m_channel) || ssh_channel_is_closed(m_channel);
}

CommandOutput ShellChannel::exit_answer()
{
    const std::string text = normalize_line_ends(m_received + m_decoder.finish());
    return with_error_output({trim_unicode(text), *m_exit_status});
}

} // namespace lorvane
