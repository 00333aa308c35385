/*
 * Accepts TCP connections, opens a matching one to the target for each, and passes the bytes both
 * ways after a fixed delay. An acceptor thread builds one Link per pair of sockets. A Link runs
 * two Directions, and each Direction has a reading and a writing thread that share a queue under
 * its mutex. Destruction stops the acceptor first and then drops the links, whose destructors join
 * their threads.
 */
#include "tcp_delay_relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

sockaddr_in address_of(const std::string& ip, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

// Small SMB requests must not wait for Nagle on top of the delay.
void no_delay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error result instead of a SIGPIPE that would end the process.
bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One direction of a connection: a reader queues what arrives with the time
// it is due, a writer passes it on at that time, in order.
class Direction {
public:
    Direction(int from, int to, std::chrono::milliseconds delay)
        : m_from(from)
        , m_to(to)
        , m_delay(delay)
    {
    }

    void read_loop()
    {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t n = recv(m_from, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // Taken only after recv() returns, so a reader waiting for data never keeps the writer
            // from the queue.
            std::lock_guard lock(m_mutex);
            if (n <= 0) {
                m_ended = true;
                m_wake.notify_one();
                return;
            }
            // Stamped on arrival, so delays do not add up: with 5 ms, chunks arriving at 0 and 1
            // ms fall due at 5 and 6 ms.
            m_queue.push_back({Clock::now() + m_delay, std::vector<char>(buffer.data(), buffer.data() + n)});
            m_wake.notify_one();
        }
    }

    void write_loop()
    {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_ended || !m_queue.empty(); });
                // Empty here means the reader has ended. Chunks queued before the end are still
                // sent first.
                if (m_queue.empty())
                    break;
                chunk = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Sleeps without the lock, so the reader goes on queueing. With one delay and a steady
            // clock the front chunk is the next one due.
            std::this_thread::sleep_until(chunk.due);
            if (!write_all(m_to, chunk.bytes.data(), chunk.bytes.size())) {
                // The far side is gone: end the reader too.
                shutdown(m_from, SHUT_RD);
                return;
            }
        }
        // The sender closed its side: pass the end on once its bytes are out.
        shutdown(m_to, SHUT_WR);
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::vector<char> bytes;
    };

    int m_from;
    int m_to;
    std::chrono::milliseconds m_delay;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Chunk> m_queue;
    bool m_ended = false;
};

} // namespace

// Owns both sockets and the four threads. The threads keep pointers into it, so it must not move;
// the relay holds it by unique_ptr.
struct TcpDelayRelay::Link {
    Link(int client_fd, int server_fd, std::chrono::milliseconds delay)
        : client(client_fd)
        , server(server_fd)
        , up(client_fd, server_fd, delay)
        , down(server_fd, client_fd, delay)
    {
        threads.emplace_back([this] { up.read_loop(); });
        threads.emplace_back([this] { up.write_loop(); });
        threads.emplace_back([this] { down.read_loop(); });
        threads.emplace_back([this] { down.write_loop(); });
    }

    ~Link()
    {
        // Both readers see the end at once; the writers follow them.
        shutdown(client, SHUT_RDWR);
        shutdown(server, SHUT_RDWR);
        // A writer asleep on a chunk wakes only when that is due, so joining can take about one
        // delay.
        for (auto& thread : threads)
            thread.join();
        // Closed only after the joins: a number freed earlier could be given to a new socket while
        // a thread still uses it.
        close(client);
        close(server);
    }

    int client;
    int server;
    Direction up;
    Direction down;
    std::vector<std::thread> threads;
};

TcpDelayRelay::TcpDelayRelay(const std::string& listen_ip, const std::string& target_ip, int port,
                             std::chrono::milliseconds delay)
    : m_target_ip(target_ip)
    , m_port(port)
    , m_delay(delay)
{
    m_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = address_of(listen_ip, port);
    if (m_listen_fd < 0 || bind(m_listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || listen(m_listen_fd, 64) != 0) {
        m_error = "cannot listen on " + listen_ip + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (m_listen_fd >= 0)
            close(m_listen_fd);
        // Tells the destructor that no acceptor was started, so there is nothing to join or close.
        m_listen_fd = -1;
        return;
    }
    m_acceptor = std::thread([this] { accept_loop(); });
}

TcpDelayRelay::~TcpDelayRelay()
{
    if (m_listen_fd < 0)
        return;
    {
        // Set under the lock, so an acceptor busy connecting has either added its link already or
        // sees the flag and closes both sockets itself.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    shutdown(m_listen_fd, SHUT_RDWR); // wakes accept()
    m_acceptor.join();
    close(m_listen_fd);
    // With the acceptor joined, no other thread touches the list, so this needs no lock.
    m_links.clear();
}

void TcpDelayRelay::accept_loop()
{
    for (;;) {
        const int client = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Other errors end the loop, among them the one that the destructor's shutdown()
            // causes.
            return;
        }
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = address_of(m_target_ip, m_port);
        if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            close(client);
            if (server >= 0)
                close(server);
            // A target that cannot be reached costs only this client; the relay goes on accepting.
            continue;
        }
        no_delay(client);
        no_delay(server);
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            close(client);
            close(server);
            return;
        }
        m_links.push_back(std::make_unique<Link>(client, server, m_delay));
    }
}
