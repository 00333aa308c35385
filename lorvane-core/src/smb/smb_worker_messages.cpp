/*
 * Carries framed messages over a stream socket for both ends of the worker link. The payload
 * classes pack and unpack fields, the frame functions write a whole message or read a header, and
 * beneath them two loops move an exact number of bytes through partial transfers and interrupts.
 * With a time limit, transfers are tried without blocking and poll() does the waiting. A receiver
 * takes the header, checks it, and then takes the payload with receive_exactly().
 */
#include "smb/smb_worker_messages.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lorvane {

namespace {

// Waits until the socket is ready for `events`; false when the wait ran out.
LinkStatus wait_for(int fd, short events, int idle_ms)
{
    pollfd ready{fd, events, 0};
    for (;;) {
        const int got = ::poll(&ready, 1, idle_ms);
        // A hang-up or socket error also counts as ready; the recv or send that follows reports
        // it.
        if (got > 0)
            return {};
        if (got == 0)
            return {LinkEnd::Silent, 0};
        if (errno != EINTR)
            return {LinkEnd::Broken, errno};
    }
}

LinkStatus closed_or_broken(int error)
{
    if (error == EPIPE || error == ECONNRESET)
        return {LinkEnd::Closed, error};
    return {LinkEnd::Broken, error};
}

} // namespace

WorkerPayload& WorkerPayload::text(std::string_view text)
{
    // On a little-endian machine "ab" becomes the six bytes 02 00 00 00 61 62.
    const auto size = static_cast<std::uint32_t>(text.size());
    m_bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
    m_bytes.append(text);
    return *this;
}

WorkerPayload& WorkerPayload::number(std::uint64_t number)
{
    m_bytes.append(reinterpret_cast<const char*>(&number), sizeof number);
    return *this;
}

bool WorkerPayloadReader::text(std::string& into)
{
    std::uint32_t size = 0;
    if (m_rest.size() < sizeof size)
        return false;
    // Copied out, since a field can start at an unaligned offset: after a 3-byte text the next
    // begins at byte 7.
    std::memcpy(&size, m_rest.data(), sizeof size);
    // The check above keeps this subtraction from wrapping. A size of 10 with 6 bytes left fails,
    // and m_rest stays as it was.
    if (m_rest.size() - sizeof size < size)
        return false;
    into.assign(m_rest.substr(sizeof size, size));
    m_rest.remove_prefix(sizeof size + size);
    return true;
}

bool WorkerPayloadReader::number(std::uint64_t& into)
{
    if (m_rest.size() < sizeof into)
        return false;
    std::memcpy(&into, m_rest.data(), sizeof into);
    m_rest.remove_prefix(sizeof into);
    return true;
}

LinkStatus receive_exactly(int fd, void* into, std::size_t size, int idle_ms)
{
    auto* at = static_cast<char*>(into);
    // A blocking socket waits in recv itself, unless a time limit is set.
    const int flags = idle_ms >= 0 ? MSG_DONTWAIT : 0;
    while (size > 0) {
        const ssize_t got = ::recv(fd, at, size, flags);
        if (got > 0) {
            at += got;
            size -= static_cast<std::size_t>(got);
            continue;
        }
        // The loop never asks for zero bytes, so 0 can only mean that the other end closed.
        if (got == 0)
            return {LinkEnd::Closed, 0};
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return closed_or_broken(errno);
        // Also reached without a time limit when the socket itself is non-blocking.
        const LinkStatus ready = wait_for(fd, POLLIN, idle_ms);
        if (!ready.ok())
            return ready;
    }
    return {};
}

LinkStatus send_exactly(int fd, const void* from, std::size_t size, int idle_ms)
{
    const auto* at = static_cast<const char*>(from);
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished reader into EPIPE, reported as Closed, instead of a signal
        // that could end the process.
        const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL | (idle_ms >= 0 ? MSG_DONTWAIT : 0));
        if (sent > 0) {
            at += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return closed_or_broken(errno);
        const LinkStatus ready = wait_for(fd, POLLOUT, idle_ms);
        if (!ready.ok())
            return ready;
    }
    return {};
}

LinkStatus send_worker_message(int fd, WorkerMessage type, std::string_view payload, int idle_ms)
{
    char header[5];
    // The type byte is counted: a 3-byte payload is announced as 4, an empty one as 1.
    const auto size = static_cast<std::uint32_t>(payload.size() + 1);
    std::memcpy(header, &size, sizeof size);
    header[4] = static_cast<char>(type);
    // Header and payload go out separately, so a socket must have one sender at a time or messages
    // would mix.
    const LinkStatus head = send_exactly(fd, header, sizeof header, idle_ms);
    if (!head.ok() || payload.empty())
        return head;
    return send_exactly(fd, payload.data(), payload.size(), idle_ms);
}

LinkStatus receive_worker_frame(int fd, WorkerFrame& frame, int idle_ms)
{
    char header[5];
    const LinkStatus got = receive_exactly(fd, header, sizeof header, idle_ms);
    if (!got.ok())
        return got;
    std::memcpy(&frame.length, header, sizeof frame.length);
    // Any byte is stored, even one that names no message; callers check the type.
    frame.type = static_cast<WorkerMessage>(static_cast<std::uint8_t>(header[4]));
    return {};
}

} // namespace lorvane
