#pragma once

#include "smb/smb_pool.h"

namespace lorvane {

// What the process-wide pool stands on: each connection's client runs in a
// worker process of its own (SmbWorker), on the steady clock.
class SmbWorkerBackend : public SmbBackend {
public:
    // Starts the worker and hands it the login; a worker that cannot be
    // started is a failure of kind Other.
    Result<std::unique_ptr<SmbConnection>, SmbError> new_connection(const SmbLogin& login) override;
    SmbClock::time_point now() override;
    void wait(SmbClock::duration duration) override;
};

} // namespace lorvane
