#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "lorvane/result.h"
#include "smb/smb_login.h"
#include "smb/smb_worker_messages.h"
#include "util/bytes.h"

namespace lorvane {

// One share connection's client, running in a worker process of its own
// (lorvane-smb-worker) and reached over a socket. Used by one fetch at a time,
// like the connection it stands for. Every failure is a text, as the share
// client's own: a worker that dies or stops answering fails the request with
// a network text (so the fetch tries a fresh connection), one that sends
// something malformed with a text of its own; either way that worker is
// ended and every later request fails with the same text.
class SmbWorker {
public:
    // Starts a worker and hands it the login as its first message.
    static Result<std::unique_ptr<SmbWorker>, std::string> start(const SmbLogin& login);

    // Ends the worker: the kernel closes its connections, nothing more is
    // sent to the server and nothing waits on it.
    ~SmbWorker();
    SmbWorker(const SmbWorker&) = delete;
    SmbWorker& operator=(const SmbWorker&) = delete;

    Result<Unit, std::string> connect(const std::string& share);
    // A whole file, its pieces written straight into the result.
    Result<Bytes, std::string> read(const std::string& path, std::uint64_t max_bytes);
    // The first `count` bytes of a file, fewer when it is shorter, none when
    // it is missing.
    Result<Bytes, std::string> read_start(const std::string& path, std::uint64_t count);
    // Asks the worker to close its client politely (log-off included).
    Result<Unit, std::string> disconnect();

    bool ended() const { return !m_end_text.empty(); }
    pid_t pid() const { return m_pid; }

private:
    SmbWorker(pid_t pid, int fd);

    Result<Unit, std::string> send(WorkerMessage type, std::string_view payload);
    Result<WorkerFrame, std::string> next_frame();
    Result<std::string, std::string> payload_of(const WorkerFrame& frame);
    Result<Unit, std::string> done_or_failed(const WorkerFrame& frame);
    // The answer to a read: the size, the pieces and done, or a failure.
    Result<Bytes, std::string> receive_file(std::uint64_t max_bytes);
    // A request whose answer is done or a failure text.
    Result<Unit, std::string> ask(WorkerMessage type, std::string_view payload);
    // Ends the worker and keeps `why` as the answer to every later request.
    Failure<std::string> end(std::string why);
    Failure<std::string> malformed(const std::string& what);
    Failure<std::string> link_failure(const LinkStatus& status);

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_end_text;
};

// How long a worker may stay silent in the middle of a request before it is
// ended: the share client's own time-out (20 s) and a margin.
std::chrono::milliseconds smb_worker_silence_limit();
// For tests: a shorter limit (zero restores the default).
void set_smb_worker_silence_limit(std::chrono::milliseconds limit);

} // namespace lorvane
