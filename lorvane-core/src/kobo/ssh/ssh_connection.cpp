/*
 * Opens an SSH session to a device and logs in as root, keeping to the caller's deadline by
 * running both the socket and libssh without blocking. SshConnection::open connects the TCP
 * socket, hands it to libssh, drives the handshake and checks the host key; log_in comes after
 * that, on the connection it returned. Each libssh step is repeated while it asks for more, with
 * wait_socket sleeping between tries and telling when time is up. Failures come back as a
 * CommandOutput with a message and a status, like the answer of a command.
 */
#include "kobo/ssh/ssh_connection.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kobo/ssh/known_hosts.h"
#include "util/bytes.h"

namespace lorvane {

namespace {

void init_libssh_once()
{
    // ssh_init runs once however many threads open connections, and a thread that arrives
    // meanwhile waits until it has finished.
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

CommandOutput connect_failed(const std::string& detail)
{
    return {"ssh connect failed: " + detail, -1};
}

CommandOutput connect_timed_out()
{
    return {"ssh connect timed out", -1};
}

// Status 255 sets a failed login apart from the failures to connect or to load a key, which carry
// -1.
CommandOutput rejected(const std::string& ip)
{
    return {"SSH password rejected for " + ip + " \u2014 check Settings \u2192 Kobo.", 255};
}

// A non-blocking TCP connection that is established before the deadline.
Result<int, CommandOutput> connect_socket(const DeviceAddress& address, SteadyTime deadline)
{
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(connect_failed(std::strerror(errno)));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.socket_address), address.length) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        return fail(connect_failed(std::strerror(error)));
    }
    for (;;) {
        // millis_left caps a single wait, so poll returning 0 does not prove that the deadline has
        // passed. The loop goes round and asks the clock again, which also handles a wait cut
        // short by a signal.
        const int left = millis_left(deadline);
        if (left == 0) {
            ::close(fd);
            return fail(connect_timed_out());
        }
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            const int error = errno;
            ::close(fd);
            return fail(connect_failed(std::strerror(error)));
        }
        if (ready > 0)
            break;
    }
    // poll also wakes when the connection attempt failed. SO_ERROR tells the outcome: 0 means
    // connected, anything else is the error of the attempt.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        return fail(connect_failed(std::strerror(error)));
    }
    return fd;
}

// A private key is a few kilobytes; anything far larger is not one.
constexpr std::uint64_t max_private_key_size = std::uint64_t{1} << 20;

// The private key read by us (so a missing file gives the system's text, and
// a FIFO or a device in its place is refused instead of waited on) and
// decoded from memory without a passphrase.
Result<ssh_key, CommandOutput> load_private_key(const std::string& path)
{
    auto not_found = [&](const std::string& detail) {
        return CommandOutput{"ssh key not found: " + path + " (" + detail + ")", -1};
    };
    auto bytes = read_file_capped(path, max_private_key_size);
    if (!bytes && bytes.error().kind == ReadError::Kind::TooLarge)
        return fail(not_found("file too large for a private key"));
    if (!bytes)
        return fail(not_found(bytes.error().text));
    // libssh wants text ending in a null character, which the byte buffer does not promise, so the
    // key is copied into a string. Both copies are wiped.
    std::string text(bytes->begin(), bytes->end());
    // The key text stays in memory no longer than needed.
    explicit_bzero(bytes->data(), bytes->size());
    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key);
    // Wiped before the result is looked at, so a failed import leaves no key text here either.
    // explicit_bzero is used because a plain memset before the memory is released may be optimised
    // away.
    explicit_bzero(text.data(), text.size());
    if (rc != SSH_OK || !key)
        return fail(not_found("not a private key that can be read without a passphrase"));
    return key;
}

} // namespace

SshConnection::SshConnection(ssh_session session, int socket)
    : m_session(session)
    , m_socket(socket)
{
    // The device and inode identify this very socket, which its number alone cannot do once it has
    // been closed and given out again.
    struct stat status { };
    if (::fstat(socket, &status) == 0) {
        m_socket_device = status.st_dev;
        m_socket_inode = status.st_ino;
    }
}

SshConnection::~SshConnection()
{
    // Disconnecting or freeing the session may already have closed the socket, and another thread
    // may since have received the same number. Hence the check comes after both calls, and the
    // socket is closed only if it is still ours.
    ssh_disconnect(m_session);
    ssh_free(m_session);
    if (holds_its_socket())
        ::close(m_socket);
}

bool SshConnection::holds_its_socket() const
{
    // Sockets get increasing inode numbers: one that another thread opened
    // later under the same number has another.
    struct stat status { };
    return ::fstat(m_socket, &status) == 0 && S_ISSOCK(status.st_mode) && status.st_dev == m_socket_device
           && status.st_ino == m_socket_inode;
}

std::string SshConnection::error_text() const
{
    const char* text = ssh_get_error(m_session);
    return text ? text : "";
}

std::string SshConnection::handshake_failure() const
{
    std::string text = error_text();
    if (!text.empty())
        return text;
    // libssh gives up on some malformed device messages without a word (a
    // key-exchange offer cut short is one); after the greeting, what is left
    // of the handshake is the key exchange.
    if (!ssh_get_serverbanner(m_session))
        return "no SSH greeting came from the device";
    return "the key exchange the device sent after its SSH greeting could not be read";
}

// Returns whether time is left, not whether the socket is ready; the caller simply repeats its
// libssh call. With 5000 ms left and a cap of 100, it sleeps at most 100 ms and returns true.
// Errors and signals in poll are ignored for the same reason: the next libssh call finds out the
// state.
bool SshConnection::wait_socket(SteadyTime deadline, int cap_ms)
{
    const int left = millis_left(deadline, cap_ms);
    if (left == 0)
        return millis_left(deadline) > 0;
    const socket_t fd = ssh_get_fd(m_session);
    // Without a descriptor, poll is a plain sleep that keeps the caller's loop from spinning.
    if (fd == SSH_INVALID_SOCKET) {
        ::poll(nullptr, 0, left);
        return millis_left(deadline) > 0;
    }
    // Writability is asked for only while libssh has output waiting. An idle socket is nearly
    // always writable, so asking every time would make poll return at once.
    short events = POLLIN;
    if (ssh_get_poll_flags(m_session) & SSH_WRITE_PENDING)
        events |= POLLOUT;
    pollfd wait{fd, events, 0};
    ::poll(&wait, 1, left);
    return millis_left(deadline) > 0;
}

Result<std::unique_ptr<SshConnection>, CommandOutput> SshConnection::open(const DeviceAddress& address,
                                                                          const std::string& ip, SteadyTime deadline)
{
    init_libssh_once();
    auto fd = connect_socket(address, deadline);
    if (!fd)
        return fail(std::move(fd).error());

    // Until the connection object below owns the session and the socket, a failure has to close
    // the socket by hand; after that, each early return cleans up through its destructor.
    ssh_session session = ssh_new();
    if (!session) {
        ::close(*fd);
        return fail(connect_failed("out of memory"));
    }
    // The connection closes the socket after the session is freed.
    std::unique_ptr<SshConnection> connection(new SshConnection(session, *fd));

    // Only our settings count: no ssh_config (a "Port" line there would win
    // over 22) and no OpenSSH known-hosts files (kobo_known_hosts decides).
    const int no = 0;
    const int quiet = SSH_LOG_NOLOG;
    const long wait_secs = 10;
    const unsigned int port = 22;
    // The chain stops at the first option that fails, so the error text read below belongs to that
    // option.
    bool options_set = ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK
                       && ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet) == SSH_OK
                       && ssh_options_set(session, SSH_OPTIONS_HOST, address.host.c_str()) == SSH_OK
                       && ssh_options_set(session, SSH_OPTIONS_PORT, &port) == SSH_OK
                       && ssh_options_set(session, SSH_OPTIONS_USER, "root") == SSH_OK
                       && ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK
                       && ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK
                       && ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &wait_secs) == SSH_OK;
    socket_t socket = *fd;
    // With a descriptor set, ssh_connect uses the socket already connected here instead of opening
    // its own.
    if (!options_set || ssh_options_set(session, SSH_OPTIONS_FD, &socket) != SSH_OK)
        return fail(connect_failed(connection->error_text()));
    ssh_set_blocking(session, 0);

    for (;;) {
        const int rc = ssh_connect(session);
        if (rc == SSH_OK)
            break;
        if (rc == SSH_ERROR)
            return fail(connect_failed(connection->handshake_failure()));
        if (!connection->wait_socket(deadline))
            return fail(connect_timed_out());
    }
    // The host key is checked before the connection is handed out, so log_in never sends a
    // password over a connection from here whose key was refused.
    auto checked = connection->check_host_key(ip);
    if (!checked)
        return fail(std::move(checked).error());
    return connection;
}

Result<Unit, CommandOutput> SshConnection::check_host_key(const std::string& ip)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK || !key)
        return fail(connect_failed("no host key from the device: " + error_text()));
    char* base64 = nullptr;
    const int exported = ssh_pki_export_pubkey_base64(key, &base64);
    // This name is a constant string inside libssh, so it stays valid after the key is freed. The
    // base64 text is a separate allocation and needs its own release.
    const char* algorithm = ssh_key_type_to_char(ssh_key_type(key));
    ssh_key_free(key);
    if (exported != SSH_OK || !base64 || !algorithm) {
        ssh_string_free_char(base64);
        return fail(connect_failed("unreadable host key from the device"));
    }
    const std::string key_text = base64;
    ssh_string_free_char(base64);
    auto verdict = verify_host_key(kobo_known_hosts_path(), ip, algorithm, key_text);
    if (!verdict)
        return fail(connect_failed(verdict.error()));
    return Unit{};
}

// Repeats the same request while libssh answers SSH_AUTH_AGAIN. Any final result but success, a
// timeout included, is reported as a rejected login; only a key file that cannot be loaded gives
// its own message. The null user name makes libssh take "root" from the session options.
Result<Unit, CommandOutput> SshConnection::log_in(const SshAuth& auth, const std::string& ip, SteadyTime deadline)
{
    int rc = SSH_AUTH_ERROR;
    if (const auto* password = std::get_if<SshPassword>(&auth)) {
        for (;;) {
            rc = ssh_userauth_password(m_session, nullptr, password->text.c_str());
            if (rc != SSH_AUTH_AGAIN)
                break;
            if (!wait_socket(deadline))
                return fail(rejected(ip));
        }
    } else {
        const auto& key_file = std::get<SshKeyFile>(auth);
        auto key = load_private_key(key_file.path);
        if (!key)
            return fail(std::move(key).error());
        for (;;) {
            rc = ssh_userauth_publickey(m_session, nullptr, *key);
            if (rc != SSH_AUTH_AGAIN)
                break;
            if (!wait_socket(deadline)) {
                // Leaves the loop instead of returning, so that the key is freed below on this
                // path too.
                rc = SSH_AUTH_ERROR;
                break;
            }
        }
        ssh_key_free(*key);
    }
    if (rc != SSH_AUTH_SUCCESS)
        return fail(rejected(ip));
    return Unit{};
}

} // namespace lorvane
