#include "smb/smb_read.h"

#include <thread>

#include "smb/smb_client.h"
#include "smb/smb_pool.h"
#include "util/text.h"

namespace lorvane {

namespace {

// Cannot fail: the client only stores the texts until it logs in.
void smb_apply_credentials(SmbState& state, const SmbLogin& login)
{
    set_smb_credentials(state, login.user, login.pass, login.domain);
}

class ClientConnection final : public SmbConnection {
public:
    explicit ClientConnection(const SmbLogin& login)
        : m_state(login)
    {
        smb_apply_credentials(m_state, login);
    }

    Result<Unit, std::string> connect(const std::string& share) override { return connect_share(m_state, share); }
    Result<Bytes, std::string> read(const std::string& path, std::uint64_t max_bytes) override
    {
        return read_share_file(m_state, path, max_bytes);
    }
    Result<Unit, std::string> disconnect() override { return disconnect_share(m_state); }

private:
    SmbState m_state;
};

class ClientBackend final : public SmbBackend {
public:
    Result<std::unique_ptr<SmbConnection>, std::string> new_connection(const SmbLogin& login) override
    {
        return std::unique_ptr<SmbConnection>(std::make_unique<ClientConnection>(login));
    }
    SmbClock::time_point now() override { return SmbClock::now(); }
    void wait(SmbClock::duration duration) override { std::this_thread::sleep_for(duration); }
};

SmbPool& shared_pool()
{
    // Lives until the process ends: nothing logs off at exit.
    static auto* backend = new ClientBackend();
    static auto* pool = new SmbPool(*backend);
    return *pool;
}

} // namespace

Result<std::vector<std::uint8_t>, SmbError> smb_read_pooled(const SmbFileRequest& request)
{
    return shared_pool().read(request);
}

bool is_oversize_text(std::string_view text)
{
    return starts_with(text, "unusable size ");
}

} // namespace lorvane
