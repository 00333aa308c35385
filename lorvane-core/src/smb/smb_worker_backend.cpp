#include "smb/smb_worker_backend.h"

#include <thread>

#include "smb/smb_worker.h"

namespace lorvane {

namespace {

// A pooled connection: one worker. Giving it up (dropping it) ends the worker.
class WorkerConnection final : public SmbConnection {
public:
    WorkerConnection(SmbLogin login, std::unique_ptr<SmbWorker> worker)
        : m_login(std::move(login))
        , m_worker(std::move(worker))
    {
    }

    Result<Unit, std::string> connect(const std::string& share) override
    {
        // A second attempt after a worker that ended (it died or went
        // silent) starts a new one: a new client, as a fresh state would.
        if (m_worker->ended()) {
            auto restarted = SmbWorker::start(m_login);
            if (!restarted)
                return fail(std::move(restarted).error());
            m_worker = std::move(restarted).value();
        }
        return m_worker->connect(share);
    }
    Result<Bytes, std::string> read(const std::string& path, std::uint64_t max_bytes) override
    {
        return m_worker->read(path, max_bytes);
    }
    Result<Bytes, std::string> read_start(const std::string& path, std::uint64_t count) override
    {
        return m_worker->read_start(path, count);
    }
    Result<Unit, std::string> disconnect() override { return m_worker->disconnect(); }

private:
    SmbLogin m_login;
    std::unique_ptr<SmbWorker> m_worker;
};

} // namespace

Result<std::unique_ptr<SmbConnection>, SmbError> SmbWorkerBackend::new_connection(const SmbLogin& login)
{
    auto worker = SmbWorker::start(login);
    if (!worker)
        return fail(SmbError{SmbErrorKind::Other, std::move(worker).error()});
    return std::unique_ptr<SmbConnection>(std::make_unique<WorkerConnection>(login, std::move(worker).value()));
}

SmbClock::time_point SmbWorkerBackend::now()
{
    return SmbClock::now();
}

void SmbWorkerBackend::wait(SmbClock::duration duration)
{
    std::this_thread::sleep_for(duration);
}

} // namespace lorvane
