/*
 * Runs the share client in a child process and talks to it over a Unix socket pair. Starting finds
 * the executable, spawns it with one end of the pair and sends the login; a request then sends one
 * message and reads frames until a done or a failure. A failure text from the worker leaves the
 * link in use. A link error or a malformed answer goes through end(), which closes the socket,
 * kills and reaps the process and keeps the text that send() returns from then on.
 */
#include "smb/smb_worker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "smb/smb_errno.h"
#include "smb/smb_worker_location.h"
#include "util/lasting_thread.h"
#include "util/spawn_signals.h"

extern char** environ;

namespace lorvane {

namespace {

constexpr std::chrono::milliseconds default_silence_limit = std::chrono::seconds(20 + 10);
constexpr std::uint64_t reserve_cap = 268435456;
constexpr int worker_link_fd = 3;

// Atomic, so the limit can change while other threads wait on workers; a transfer already under
// way keeps the value it was passed.
std::atomic<std::int64_t>& silence_limit_ms()
{
    static std::atomic<std::int64_t> limit = default_silence_limit.count();
    return limit;
}

int silence_ms()
{
    return static_cast<int>(smb_worker_silence_limit().count());
}

// Starts the executable with `link` as its descriptor 3, nothing on its
// standard input and output, the program's standard error, and no other
// descriptor. Returns the errno of a start that failed.
int spawn_worker(const std::string& executable, int link, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they were added. The link is copied to 3 before 0 and 1 are
    // reopened and before everything from 4 up is closed, since its own number may be among those.
    posix_spawn_file_actions_adddup2(&actions, link, worker_link_fd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, worker_link_fd + 1);
    const CleanSignalsSpawn attributes;

    // The worker gets this process's id as its one argument. The string has to outlive the spawn,
    // because argv only points into it.
    const std::string parent = std::to_string(::getpid());
    std::vector<char*> argv{const_cast<char*>(executable.c_str()), const_cast<char*>(parent.c_str()), nullptr};
    // posix_spawn returns its error number instead of setting errno, so the result is carried out
    // of the lambda in this variable.
    int spawned = 0;
    // The worker's parent-death signal follows the thread that starts it.
    run_on_lasting_thread(
        [&] { spawned = ::posix_spawn(&pid, executable.c_str(), &actions, attributes.get(), argv.data(), environ); });
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

std::string silence_text()
{
    // A limit of 30000 reads "30 s"; 1500 is no whole number of seconds and reads "1500 ms".
    const auto limit = smb_worker_silence_limit().count();
    return limit % 1000 == 0 ? std::to_string(limit / 1000) + " s" : std::to_string(limit) + " ms";
}

} // namespace

std::chrono::milliseconds smb_worker_silence_limit()
{
    return std::chrono::milliseconds(silence_limit_ms().load());
}

void set_smb_worker_silence_limit(std::chrono::milliseconds limit)
{
    // A negative limit restores the default too, so silence_ms() never hands poll a negative value
    // from here, which would mean no limit.
    silence_limit_ms() = (limit.count() > 0 ? limit : default_silence_limit).count();
}

Result<std::unique_ptr<SmbWorker>, std::string> SmbWorker::start(const SmbLogin& login)
{
    auto executable = find_smb_worker();
    if (!executable)
        return fail(std::move(executable).error());
    int link[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)
        return fail("the share worker could not be started: " + system_error_text(errno));
    // Room for a whole piece in flight: the worker reads the next block from
    // the server while the program takes the last one (the system may allow
    // less).
    const int room = 4 * static_cast<int>(max_worker_message);
    ::setsockopt(link[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    pid_t pid = -1;
    // The worker's end is closed here right after the spawn, whether it worked or not. While a
    // copy stayed open in this process, recv would not see the link close when the worker dies.
    const int spawned = spawn_worker(executable->string(), link[1], pid);
    ::close(link[1]);
    if (spawned != 0) {
        ::close(link[0]);
        return fail("the share worker " + executable->string()
                    + " could not be started: " + system_error_text(spawned));
    }
    // From here the object owns the process and the socket, so its destructor reaps the one and
    // closes the other.
    std::unique_ptr<SmbWorker> worker(new SmbWorker(pid, link[0]));
    // A worker that died at once fails its first request, like one that dies
    // later: with a network text, so a second attempt is made.
    (void)worker->send(WorkerMessage::Login,
                       WorkerPayload().text(login.host).text(login.user).text(login.pass).text(login.domain).bytes());
    return worker;
}

SmbWorker::SmbWorker(pid_t pid, int fd)
    : m_pid(pid)
    , m_fd(fd)
{
}

SmbWorker::~SmbWorker()
{
    (void)end("ended");
}

// Failures and the destructor both come here, so it can run twice for one worker. The -1 marks
// make the second run skip the socket and the process, and the first text is kept.
Failure<std::string> SmbWorker::end(std::string why)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // The guard matters: kill() with -1 would signal every process this one is permitted to
    // signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // Reaping leaves no zombie behind. SIGKILL cannot be caught or ignored, and a wait cut
        // short by a signal is repeated.
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
    }
    m_pid = -1;
    if (m_end_text.empty())
        m_end_text = std::move(why);
    return fail(m_end_text);
}

Failure<std::string> SmbWorker::malformed(const std::string& what)
{
    return end("the share worker sent a malformed answer: " + what);
}

Failure<std::string> SmbWorker::link_failure(const LinkStatus& status)
{
    switch (status.end) {
    case LinkEnd::Silent:
        return end("network: timed out: the share worker gave no answer for " + silence_text());
    case LinkEnd::Closed:
        return end("network: Connection reset (share worker ended): the share client's process ended during the "
                   "request");
    default:
        return end("network: Connection reset (share worker link): " + system_error_text(status.error));
    }
}

Result<Unit, std::string> SmbWorker::send(WorkerMessage type, std::string_view payload)
{
    // An ended worker has no socket any more, so the kept text is the answer and the link is not
    // touched.
    if (ended())
        return fail(m_end_text);
    const LinkStatus sent = send_worker_message(m_fd, type, payload, silence_ms());
    if (!sent.ok())
        return link_failure(sent);
    return Unit{};
}

// Takes the header only. The caller must then read exactly payload_size() bytes before the next
// call, or payload bytes would be taken for a header.
Result<WorkerFrame, std::string> SmbWorker::next_frame()
{
    WorkerFrame frame;
    const LinkStatus got = receive_worker_frame(m_fd, frame, silence_ms());
    if (!got.ok())
        return link_failure(got);
    // Checked before payload_size() is used: a length of 0 would wrap to 4294967295 there, and the
    // cap bounds what payload_of() allocates.
    if (!frame.sound())
        return malformed("a message of " + std::to_string(frame.length) + " bytes (at most "
                         + std::to_string(max_worker_message) + ")");
    return frame;
}

Result<std::string, std::string> SmbWorker::payload_of(const WorkerFrame& frame)
{
    std::string payload(frame.payload_size(), '\0');
    const LinkStatus got = receive_exactly(m_fd, payload.data(), payload.size(), silence_ms());
    if (!got.ok())
        return link_failure(got);
    return payload;
}

Result<Unit, std::string> SmbWorker::done_or_failed(const WorkerFrame& frame)
{
    if (frame.type != WorkerMessage::Done && frame.type != WorkerMessage::Failed)
        return malformed("message type " + std::to_string(static_cast<int>(frame.type)) + " where an answer was due");
    auto payload = payload_of(frame);
    if (!payload)
        return fail(std::move(payload).error());
    // The whole message has been read at this point, so the link is still in step and the worker
    // stays usable after a failed request.
    if (frame.type == WorkerMessage::Failed)
        return fail(std::move(payload).value());
    if (!payload->empty())
        return malformed("a done answer with a payload");
    return Unit{};
}

Result<Unit, std::string> SmbWorker::ask(WorkerMessage type, std::string_view payload)
{
    auto sent = send(type, payload);
    if (!sent)
        return sent;
    auto frame = next_frame();
    if (!frame)
        return fail(std::move(frame).error());
    return done_or_failed(*frame);
}

Result<Unit, std::string> SmbWorker::connect(const std::string& share)
{
    return ask(WorkerMessage::Connect, WorkerPayload().text(share).bytes());
}

Result<Unit, std::string> SmbWorker::disconnect()
{
    return ask(WorkerMessage::Disconnect, {});
}

Result<Bytes, std::string> SmbWorker::read(const std::string& path, std::uint64_t max_bytes)
{
    auto sent = send(WorkerMessage::Read, WorkerPayload().text(path).number(max_bytes).bytes());
    if (!sent)
        return fail(std::move(sent).error());
    return receive_file(max_bytes);
}

// The count is also the largest size receive_file() accepts, so the worker must announce what it
// will send and not the full size: for a count of 100, an announced 1000 is malformed.
Result<Bytes, std::string> SmbWorker::read_start(const std::string& path, std::uint64_t count)
{
    auto sent = send(WorkerMessage::ReadStart, WorkerPayload().text(path).number(count).bytes());
    if (!sent)
        return fail(std::move(sent).error());
    return receive_file(count);
}

// Expects one size, then any number of pieces, then done. A failure may come in place of any of
// these and discards the bytes taken so far.
Result<Bytes, std::string> SmbWorker::receive_file(std::uint64_t max_bytes)
{
    auto frame = next_frame();
    if (!frame)
        return fail(std::move(frame).error());
    // A read can fail before a size is known, so another type is first taken as a final answer.
    // Done is malformed here: even an empty result has to announce its size of 0.
    if (frame->type != WorkerMessage::FileSize) {
        auto answer = done_or_failed(*frame);
        if (answer)
            return malformed("a read answered without the file's size");
        return fail(std::move(answer).error());
    }
    auto size_payload = payload_of(*frame);
    if (!size_payload)
        return fail(std::move(size_payload).error());
    std::uint64_t size = 0;
    WorkerPayloadReader size_field(*size_payload);
    if (!size_field.number(size) || !size_field.at_end())
        return malformed("a file size that is no number");
    if (size > max_bytes)
        return malformed("a file of " + std::to_string(size) + " bytes for a read of at most "
                         + std::to_string(max_bytes));

    Bytes bytes;
    // The size is only the worker's claim, so at most 256 MiB is reserved ahead; a larger file
    // grows the buffer as its pieces arrive.
    bytes.reserve(static_cast<std::size_t>(std::min(size, reserve_cap)));
    for (;;) {
        frame = next_frame();
        if (!frame)
            return fail(std::move(frame).error());
        if (frame->type != WorkerMessage::Piece) {
            auto answer = done_or_failed(*frame);
            if (!answer)
                return fail(std::move(answer).error());
            return bytes;
        }
        const std::size_t count = frame->payload_size();
        // This check runs before each resize, so bytes.size() never passes size and the
        // subtraction cannot wrap. With a size of 10 and 8 bytes held, a piece of 3 is refused, as
        // 3 > 2.
        if (count > size - bytes.size())
            return malformed("more bytes than the file's size of " + std::to_string(size));
        // Kept as an offset, because resize may move the buffer.
        const std::size_t at = bytes.size();
        bytes.resize(at + count);
        const LinkStatus got = receive_exactly(m_fd, bytes.data() + at, count, silence_ms());
        if (!got.ok())
            return link_failure(got);
    }
}

} // namespace lorvane
