#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/result.h"
#include "smb/smb_login.h"
#include "smb/smb_sockets.h"
#include "util/bytes.h"

// libsmbclient's context type (SMBCCTX), kept out of this header.
struct _SMBCCTX;

namespace lorvane {

// libsmbclient is not safe with contexts used from several threads at once,
// even with its thread hooks installed (logins and name conversions share
// state): every call into it holds this lock, taken per call (connect, open,
// each chunk read, close, freeing a context).
std::mutex& smbclient_mutex();

// What the client's login callback hands over; lives as long as its client.
struct SmbCredentials {
    std::string user;
    std::string pass;
    std::string workgroup; // the trimmed domain, or empty for the client's default
};

// Frees a client; whatever it still sends fails at once on sockets that were
// shut down before.
struct SmbClientDeleter {
    void operator()(::_SMBCCTX* context) const;
};
using SmbClient = std::unique_ptr<::_SMBCCTX, SmbClientDeleter>;

// One connection's state: a login and one client object (its own context),
// owned by one fetch or by the pool at a time; never shared.
struct SmbState {
    explicit SmbState(const SmbLogin& login);
    SmbState(SmbState&&) = default;
    // A state given up is released without another request to the server.
    ~SmbState();

    std::string host;
    std::string user;
    std::string pass;
    std::string domain;
    std::optional<std::string> share; // connected by the last connect_share
    // Declared before the client, which points at them and goes first.
    std::unique_ptr<SmbCredentials> credentials;
    SmbClient client;
    // The connections the client opened in connect_share.
    std::vector<SmbSocket> sockets;
};

// The state's client, created when absent; null only when the client cannot
// be set up at all (the next operation then fails with errno's text).
::_SMBCCTX* ensure_smb_client(SmbState& state);

// Stores the login texts and replaces the client with a new one; the share
// must be connected again.
void set_smb_credentials(SmbState& state, std::string user, std::string pass, std::string domain);

// Logs in and connects one share of the state's host.
Result<Unit, std::string> connect_share(SmbState& state, std::string_view share);

// A whole file of the connected share ('/' or '\' separated path). A file
// larger than max_bytes is refused with "unusable size {n}" before any read.
Result<Bytes, std::string> read_share_file(SmbState& state, std::string_view path, std::uint64_t max_bytes);

// Closes the client (its connections with it, logging off politely); the
// state has no client after.
Result<Unit, std::string> disconnect_share(SmbState& state);

// The read loop of read_share_file: blocks of at most 1 MiB from offset 0
// until size bytes arrived or a block answers 0 bytes. read_block fills the
// buffer and gives the count, or a failure text.
using ReadBlock = std::function<Result<std::size_t, std::string>(std::uint8_t* buffer, std::size_t count)>;
Result<Bytes, std::string> read_sized_file(std::uint64_t size, const ReadBlock& read_block);

inline constexpr std::size_t smb_read_block = 1048576;

} // namespace lorvane
