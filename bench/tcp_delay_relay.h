#pragma once

// A TCP relay that forwards every connection it accepts on one loopback
// address to a server on another, holding each chunk of bytes a fixed time
// in each direction: the round trips of a slow network (a NAS on Wi-Fi)
// without leaving the machine.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TcpDelayRelay {
public:
    // Listens on listen_ip:port and forwards to target_ip:port; error()
    // tells why when it cannot listen.
    TcpDelayRelay(const std::string& listen_ip, const std::string& target_ip, int port,
                  std::chrono::milliseconds delay);
    // Stops accepting, closes every connection and joins every thread.
    ~TcpDelayRelay();
    TcpDelayRelay(const TcpDelayRelay&) = delete;
    TcpDelayRelay& operator=(const TcpDelayRelay&) = delete;

    const std::string& error() const { return m_error; }

    struct Link;

private:
    void accept_loop();

    std::string m_target_ip;
    int m_port;
    std::chrono::milliseconds m_delay;
    int m_listen_fd = -1;
    std::string m_error;
    std::thread m_acceptor;
    std::mutex m_mutex;
    bool m_stopping = false;
    std::vector<std::unique_ptr<Link>> m_links;
};
