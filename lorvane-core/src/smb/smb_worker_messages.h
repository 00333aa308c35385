#pragma once

// The messages between the program and a share worker (one process per
// share connection) over their socket. Each message is a 4-byte length (of
// what follows, native byte order: both ends run on this machine), one type
// byte and a payload. Texts in a payload are a 4-byte length and their bytes;
// numbers are 8 bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lorvane {

enum class WorkerMessage : std::uint8_t {
    // program → worker
    Login = 1,      // host, user, pass, domain; always the first message
    Connect = 2,    // share
    Read = 3,       // path, largest size taken
    Disconnect = 4, // nothing
    ReadStart = 5,  // path, how many bytes from the start (a missing file has none)
    // worker → program
    Done = 16,     // the request succeeded (after a read: the file is whole and closed)
    Failed = 17,   // failure text
    FileSize = 18, // the size of the file a read opened; its pieces follow
    Piece = 19,    // the next bytes of the file, as they are
};

// The longest message either end takes: a 1 MiB piece of a file and its
// type byte, with room to spare. Anything longer ends the link.
inline constexpr std::uint32_t max_worker_message = 1048576 + 64;

struct WorkerFrame {
    WorkerMessage type = WorkerMessage::Done;
    std::uint32_t length = 1; // the type byte and the payload

    // A sound header counts its type byte and stays within the cap.
    bool sound() const { return length >= 1 && length <= max_worker_message; }
    std::uint32_t payload_size() const { return length - 1; }
};

// Builds a payload.
class WorkerPayload {
public:
    WorkerPayload& text(std::string_view text);
    WorkerPayload& number(std::uint64_t number);
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Takes a payload apart; every getter is false once the payload is short.
class WorkerPayloadReader {
public:
    explicit WorkerPayloadReader(std::string_view payload)
        : m_rest(payload)
    {
    }
    bool text(std::string& into);
    bool number(std::uint64_t& into);
    bool at_end() const { return m_rest.empty(); }

private:
    std::string_view m_rest;
};

// How a transfer on the socket ended.
enum class LinkEnd {
    Ok,
    Closed, // the other end is gone
    Silent, // nothing moved for the whole wait
    Broken, // a system error (errno in the status)
};

struct LinkStatus {
    LinkEnd end = LinkEnd::Ok;
    int error = 0;
    bool ok() const { return end == LinkEnd::Ok; }
};

// Exactly `size` bytes, waiting at most `idle_ms` for each step of progress
// (-1 waits for ever). Works on blocking and non-blocking sockets; never
// raises SIGPIPE.
LinkStatus receive_exactly(int fd, void* into, std::size_t size, int idle_ms);
LinkStatus send_exactly(int fd, const void* from, std::size_t size, int idle_ms);

// One whole message, header and payload.
LinkStatus send_worker_message(int fd, WorkerMessage type, std::string_view payload, int idle_ms);

// The next header, as sent: the caller checks `sound()`.
LinkStatus receive_worker_frame(int fd, WorkerFrame& frame, int idle_ms);

} // namespace lorvane
