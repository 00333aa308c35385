#pragma once

#include <stdexcept>
#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace lorvane {

// The process-wide asynchronous runtime: one io_context run by 4 threads
// named "lorvane-ffi", created on first use and never shut down. Timers,
// child-process waits and the share and SSH clients' tasks run on it.
class Runtime {
public:
    static constexpr int thread_count = 4;

    // Creates the runtime on the first call; concurrent first calls create it
    // once. Throws when it cannot be created; the next call tries again.
    static Runtime& instance();

    // True when the calling thread is one of the runtime's own.
    static bool on_runtime_thread();

    asio::io_context& context() { return m_context; }
    asio::io_context::executor_type executor() { return m_context.get_executor(); }

    // Number of runtimes made in this process; 0 or 1 (for tests).
    static int created_count();

private:
    Runtime();
    void start();
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
};

struct RuntimeRefused : std::logic_error {
    RuntimeRefused()
        : std::logic_error("blocking call from a runtime thread")
    {
    }
};

// Runs `work` on the calling thread with the runtime in place for whatever it
// spawns, and returns its result. Refused (throws) on a runtime thread, where
// waiting would starve the tasks the work waits for.
template <typename F>
auto block_on(F&& work)
{
    if (Runtime::on_runtime_thread())
        throw RuntimeRefused();
    Runtime::instance();
    return std::forward<F>(work)();
}

} // namespace lorvane
