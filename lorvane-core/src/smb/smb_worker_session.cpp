/*
 * Serves one share connection inside the worker process. The first message must be the login,
 * which sets up the client state; after that, requests are taken one at a time, run against that
 * state and answered with a done or a failure text. Reads pass the file's size and pieces through
 * a sink before the final answer. A closed link ends the process directly, while a message that is
 * unsound, incomplete or out of place makes the function return 2.
 */
#include "smb/smb_worker_session.h"

#include <unistd.h>

#include "smb/smb_client.h"
#include "smb/smb_worker_messages.h"

namespace lorvane {

namespace {

constexpr int wait_for_ever = -1;

// A program that stopped listening has given this connection up: the worker
// ends at once, without another word to the server (no close, no log-off).
[[noreturn]] void program_gone()
{
    ::_exit(0);
}

// Any failed send ends the process, so callers have no result to check; from the sink this also
// stops a read halfway.
void send(int fd, WorkerMessage type, std::string_view payload = {})
{
    if (!send_worker_message(fd, type, payload, wait_for_ever).ok())
        program_gone();
}

void answer(int fd, const Result<Unit, std::string>& result)
{
    if (result)
        send(fd, WorkerMessage::Done);
    else
        send(fd, WorkerMessage::Failed, result.error());
}

// The next request and its payload; false for anything unsound.
bool next_request(int fd, WorkerMessage& type, std::string& payload)
{
    WorkerFrame frame;
    // The worker idles here between requests, hence no time limit.
    const LinkStatus got = receive_worker_frame(fd, frame, wait_for_ever);
    if (got.end == LinkEnd::Closed)
        program_gone();
    // Soundness comes before payload_size(): a length of 0 would wrap, and the cap limits the
    // resize below.
    if (!got.ok() || !frame.sound())
        return false;
    payload.resize(frame.payload_size());
    const LinkStatus body = receive_exactly(fd, payload.data(), payload.size(), wait_for_ever);
    if (body.end == LinkEnd::Closed)
        program_gone();
    type = frame.type;
    return body.ok();
}

// Hands the file's size and pieces on to the program as they arrive.
ShareFileSink program_sink(int fd)
{
    // The size has to go out before the first piece, since the program treats a piece without one
    // as malformed.
    return {
        [fd](std::uint64_t size) { send(fd, WorkerMessage::FileSize, WorkerPayload().number(size).bytes()); },
        [fd](const std::uint8_t* bytes, std::size_t count) {
            send(fd, WorkerMessage::Piece, {reinterpret_cast<const char*>(bytes), count});
        },
    };
}

} // namespace

int serve_share_worker(int fd)
{
    WorkerMessage type{};
    std::string payload;
    if (!next_request(fd, type, payload) || type != WorkerMessage::Login)
        return 2;
    SmbLogin login;
    WorkerPayloadReader fields(payload);
    // The order must match the payload built in SmbWorker::start().
    if (!fields.text(login.host) || !fields.text(login.user) || !fields.text(login.pass) || !fields.text(login.domain))
        return 2;
    SmbState state(login);
    set_smb_credentials(state, login.user, login.pass, login.domain);

    while (next_request(fd, type, payload)) {
        WorkerPayloadReader request(payload);
        switch (type) {
        case WorkerMessage::Connect: {
            std::string share;
            if (!request.text(share))
                return 2;
            answer(fd, connect_share(state, share));
            break;
        }
        case WorkerMessage::Read: {
            std::string path;
            std::uint64_t max_bytes = 0;
            if (!request.text(path) || !request.number(max_bytes))
                return 2;
            // The sink sends during the call and the answer follows it, so done arrives behind the
            // last piece.
            answer(fd, read_share_file(state, path, max_bytes, program_sink(fd)));
            break;
        }
        case WorkerMessage::ReadStart: {
            std::string path;
            std::uint64_t count = 0;
            if (!request.text(path) || !request.number(count))
                return 2;
            answer(fd, read_share_file_start(state, path, count, program_sink(fd)));
            break;
        }
        case WorkerMessage::Disconnect:
            // The loop goes on after this; the process stays until the program closes the link.
            answer(fd, disconnect_share(state));
            break;
        // A second login lands here, as do the types meant for the other direction.
        default:
            return 2;
        }
    }
    return 2;
}

} // namespace lorvane
