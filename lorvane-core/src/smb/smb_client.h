#pragma once

// The share client proper: one libsmbclient context per connection. It runs
// only inside a share worker process (smb_worker_session.h), one connection
// per process, single-threaded: libsmbclient is not safe with several
// contexts in one process.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lorvane/result.h"
#include "smb/smb_login.h"

// libsmbclient's context type (SMBCCTX), kept out of this header.
struct _SMBCCTX;

namespace lorvane {

// What the client's login callback hands over; lives as long as its client.
struct SmbCredentials {
    std::string user;
    std::string pass;
    std::string workgroup; // the trimmed domain, or empty for the client's default
};

struct SmbClientDeleter {
    void operator()(::_SMBCCTX* context) const;
};
using SmbClient = std::unique_ptr<::_SMBCCTX, SmbClientDeleter>;

// One connection's state: a login and one client object.
struct SmbState {
    explicit SmbState(const SmbLogin& login);
    SmbState(SmbState&&) = default;

    std::string host;
    std::string user;
    std::string pass;
    std::string domain;
    std::optional<std::string> share; // connected by the last connect_share
    // Declared before the client, which points at them and goes first.
    std::unique_ptr<SmbCredentials> credentials;
    SmbClient client;
};

// The state's client, created when absent; null only when the client cannot
// be set up at all (the next operation then fails with errno's text).
::_SMBCCTX* ensure_smb_client(SmbState& state);

// Stores the login texts and replaces the client with a new one; the share
// must be connected again.
void set_smb_credentials(SmbState& state, std::string user, std::string pass, std::string domain);

// Logs in and connects one share of the state's host.
Result<Unit, std::string> connect_share(SmbState& state, std::string_view share);

// Where the blocks of a file go as they arrive: first its size, then the
// blocks in order.
struct ShareFileSink {
    std::function<void(std::uint64_t size)> size;
    std::function<void(const std::uint8_t* bytes, std::size_t count)> block;
};

// Reads a whole file of the connected share ('/' or '\' separated path) and
// closes it, handing each block to `sink`. A file larger than max_bytes is
// refused with "unusable size {n}" before any read. After a failure the file
// is left open: the connection is given up whole.
Result<Unit, std::string> read_share_file(SmbState& state, std::string_view path, std::uint64_t max_bytes,
                                          const ShareFileSink& sink);

// Reads the first bytes of a file of the connected share: `count`, or fewer
// when the file is shorter; a missing file hands over a size of 0 and no
// block. Failures as for read_share_file.
Result<Unit, std::string> read_share_file_start(SmbState& state, std::string_view path, std::uint64_t count,
                                                const ShareFileSink& sink);

// Closes the client (its connections with it, logging off politely); the
// state has no client after.
Result<Unit, std::string> disconnect_share(SmbState& state);

// The read loop of read_share_file: blocks of at most 1 MiB from offset 0
// until size bytes arrived or a block answers 0 bytes. read_block fills the
// buffer and gives the count, or a failure text; each block read goes to
// `take`.
using ReadBlock = std::function<Result<std::size_t, std::string>(std::uint8_t* buffer, std::size_t count)>;
using TakeBlock = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
Result<Unit, std::string> read_sized_file(std::uint64_t size, const ReadBlock& read_block, const TakeBlock& take);

inline constexpr std::size_t smb_read_block = 1048576;

} // namespace lorvane
