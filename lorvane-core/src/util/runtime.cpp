#include "lorvane/runtime.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace lorvane {

namespace {

thread_local bool t_runtime_thread = false;
std::atomic<int> g_created{0};

} // namespace

Runtime::Runtime()
    : m_context(thread_count)
    , m_work(m_context.get_executor())
{
}

void Runtime::start()
{
    // The runtime lives until the process ends: its threads are detached and
    // the work guard is never released, so nothing joins them at exit.
    for (int i = 0; i < thread_count; ++i) {
        std::thread worker([this] {
            t_runtime_thread = true;
            for (;;) {
                try {
                    m_context.run();
                    return;
                } catch (...) {
                    // A task that throws must not take the worker down.
                }
            }
        });
        // Named by the creator, so the name is in place once the runtime exists.
        pthread_setname_np(worker.native_handle(), "lorvane-ffi");
        worker.detach();
    }
    ++g_created;
}

Runtime& Runtime::instance()
{
    // A mutex rather than call_once: creation may throw, and the next call
    // must then try again (libstdc++'s call_once does not recover from that).
    static std::atomic<Runtime*> runtime{nullptr};
    static std::mutex creating;
    if (Runtime* ready = runtime.load(std::memory_order_acquire))
        return *ready;
    std::lock_guard lock(creating);
    if (!runtime.load(std::memory_order_relaxed)) {
        // Workers that did start keep a pointer to the context, so a runtime
        // whose start failed half way is left allocated, never freed.
        auto* fresh = new Runtime();
        fresh->start();
        runtime.store(fresh, std::memory_order_release);
    }
    return *runtime.load(std::memory_order_relaxed);
}

bool Runtime::on_runtime_thread()
{
    return t_runtime_thread;
}

int Runtime::created_count()
{
    return g_created.load();
}

} // namespace lorvane
