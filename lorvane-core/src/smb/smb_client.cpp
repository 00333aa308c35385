#include "smb/smb_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include <libsmbclient.h>

#include "smb/smb_errno.h"
#include "smb/smb_url.h"
#include "util/text.h"

namespace lorvane {

namespace {

void copy_field(const std::string& text, char* buffer, int length)
{
    if (!buffer || length <= 0)
        return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Hands the state's login to the client whenever it logs in, so that no
// password is ever part of an address (addresses show up in error texts).
void give_login(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroup_length, char* user,
                int user_length, char* pass, int pass_length)
{
    const auto* credentials = static_cast<const SmbCredentials*>(smbc_getOptionUserData(context));
    if (!credentials)
        return;
    if (!credentials->workgroup.empty())
        copy_field(credentials->workgroup, workgroup, workgroup_length);
    copy_field(credentials->user, user, user_length);
    copy_field(credentials->pass, pass, pass_length);
}

SMBCCTX* new_client(SmbCredentials* credentials)
{
    SMBCCTX* context = smbc_new_context();
    if (!context)
        return nullptr;
    smbc_setDebug(context, 0);
    smbc_setOptionUserData(context, credentials);
    smbc_setFunctionAuthDataWithContext(context, give_login);
    smbc_setOptionUseKerberos(context, 1);
    smbc_setOptionFallbackAfterKerberos(context, 1);
    // A refused login must not turn into a guest session behind the user's back.
    smbc_setOptionNoAutoAnonymousLogin(context, credentials->user.empty() ? 0 : 1);
    if (!smbc_init_context(context)) {
        const int error = errno;
        smbc_free_context(context, 1);
        errno = error;
        return nullptr;
    }
    return context;
}

std::string failure(int error)
{
    return smb_errno_text(error);
}

} // namespace

void SmbClientDeleter::operator()(SMBCCTX* context) const
{
    smbc_free_context(context, 1);
}

SmbState::SmbState(const SmbLogin& login)
    : host(login.host)
    , user(login.user)
    , pass(login.pass)
    , domain(login.domain)
    , credentials(std::make_unique<SmbCredentials>(SmbCredentials{user, pass, trim_unicode(domain)}))
{
}

SMBCCTX* ensure_smb_client(SmbState& state)
{
    if (!state.client)
        state.client.reset(new_client(state.credentials.get()));
    return state.client.get();
}

void set_smb_credentials(SmbState& state, std::string user, std::string pass, std::string domain)
{
    state.user = std::move(user);
    state.pass = std::move(pass);
    state.domain = std::move(domain);
    state.client.reset();
    state.credentials =
        std::make_unique<SmbCredentials>(SmbCredentials{state.user, state.pass, trim_unicode(state.domain)});
    state.client.reset(new_client(state.credentials.get()));
    state.share.reset();
}

Result<Unit, std::string> connect_share(SmbState& state, std::string_view share)
{
    auto url = build_unc_path(state.host, share, {});
    if (!url)
        return fail(std::move(url).error());
    SMBCCTX* context = ensure_smb_client(state);
    if (!context)
        return fail(failure(errno));
    // The client has no bare connect: a look at the share's root logs in
    // and connects the tree, which the client then keeps for this state.
    struct stat info { };
    if (smbc_getFunctionStat(context)(context, url->c_str(), &info) != 0)
        return fail(failure(errno));
    state.share = std::string(share);
    return Unit{};
}

Result<Unit, std::string> read_sized_file(std::uint64_t size, const ReadBlock& read_block, const TakeBlock& take)
{
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, smb_read_block)));
    std::uint64_t offset = 0;
    while (offset < size) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, smb_read_block));
        auto got = read_block(buffer.data(), n);
        if (!got)
            return fail(std::move(got).error());
        const std::size_t count = std::min(*got, n);
        if (count == 0)
            break;
        take(buffer.data(), count);
        offset += count;
    }
    return Unit{};
}

namespace {

// Reads a file of the connected share from its start: the whole of it (a
// larger file than `limit` is refused) or only its first `limit` bytes (a
// missing file then has none).
Result<Unit, std::string> read_share_file_from_start(SmbState& state, std::string_view path, std::uint64_t limit,
                                                     bool whole, const ShareFileSink& sink)
{
    if (!state.share)
        return fail(std::string("not connected: connect_share first"));
    auto url = build_unc_path(state.host, *state.share, path);
    if (!url)
        return fail(std::move(url).error());
    SMBCCTX* context = ensure_smb_client(state);
    if (!context)
        return fail(failure(errno));
    // The share's root is a folder, never a file.
    if (url->back() == '/')
        return fail(std::string("not a file"));

    struct stat info { };
    SMBCFILE* file = smbc_getFunctionOpen(context)(context, url->c_str(), O_RDONLY, 0);
    if (!file && !whole && errno == ENOENT) {
        sink.size(0);
        return Unit{};
    }
    if (!file)
        return fail(errno == EISDIR ? std::string("not a file") : failure(errno));
    if (smbc_getFunctionFstat(context)(context, file, &info) != 0)
        return fail(failure(errno));
    if (!S_ISREG(info.st_mode))
        return fail(std::string("not a file"));
    // The size the server reports for the open file.
    auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    if (whole && size > limit)
        return fail("unusable size " + std::to_string(size));
    size = std::min(size, limit);
    sink.size(size);

    auto read = read_sized_file(
        size,
        [&](std::uint8_t* buffer, std::size_t count) -> Result<std::size_t, std::string> {
            const ssize_t got = smbc_getFunctionRead(context)(context, file, buffer, count);
            if (got < 0)
                return fail(failure(errno));
            return static_cast<std::size_t>(got);
        },
        sink.block);
    if (!read)
        return read;
    if (smbc_getFunctionClose(context)(context, file) != 0)
        return fail(failure(errno));
    return Unit{};
}

} // namespace

Result<Unit, std::string> read_share_file(SmbState& state, std::string_view path, std::uint64_t max_bytes,
                                          const ShareFileSink& sink)
{
    return read_share_file_from_start(state, path, max_bytes, true, sink);
}

Result<Unit, std::string> read_share_file_start(SmbState& state, std::string_view path, std::uint64_t count,
                                                const ShareFileSink& sink)
{
    return read_share_file_from_start(state, path, count, false, sink);
}

Result<Unit, std::string> disconnect_share(SmbState& state)
{
    SmbClient client = std::move(state.client);
    if (!client) {
        state.share.reset();
        return Unit{};
    }
    // Closing every tree, session and connection of the context.
    if (smbc_free_context(client.release(), 1) != 0)
        return fail(failure(errno));
    state.share.reset();
    return Unit{};
}

} // namespace lorvane
