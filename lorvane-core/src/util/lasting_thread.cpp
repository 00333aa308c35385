/*
 * Hands work to one detached thread and blocks the caller until it is done. run queues a pointer
 * to a Job on its own stack; serve takes jobs in order, runs each with the mutex released, then
 * sets done under the mutex. Work must not call run_on_lasting_thread itself, since it would wait
 * for its own thread.
 */
#include "util/lasting_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lorvane {

namespace {

struct Job {
    const std::function<void()>* work = nullptr;
    bool done = false;
};

class LastingThread {
public:
    LastingThread()
    {
        std::thread([this] { serve(); }).detach();
    }

    void run(const std::function<void()>& work)
    {
        Job job{&work};
        std::unique_lock lock(m_mutex);
        m_jobs.push_back(&job);
        m_wake.notify_all();
        m_wake.wait(lock, [&] { return job.done; });
    }

private:
    void serve()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            Job* job = m_jobs.front();
            m_jobs.pop_front();
            lock.unlock();
            (*job->work)();
            lock.lock();
            job->done = true;
            // Callers and the serving thread wait on the same condition variable, so notify_one
            // could wake the wrong one.
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job*> m_jobs;
};

} // namespace

void run_on_lasting_thread(const std::function<void()>& work)
{
    // Never destroyed: its thread runs until the process ends.
    static auto* thread = new LastingThread();
    thread->run(work);
}

} // namespace lorvane
