#include "db/metadata_db.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "db/settled_read.h"
#include "smb/smb_read.h"
#include "util/paths.h"
#include "util/text.h"

namespace lorvane {

namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

// The first bytes of every SQLite database file.
constexpr std::string_view sqlite_header{"SQLite format 3\0", 16};

std::string temp_file_name()
{
    const std::uint64_t counter = g_temp_counter.fetch_add(1);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = since_epoch.count() < 0
                           ? 0
                           : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1000000000;
    return "lorvane-meta-" + std::to_string(::getpid()) + "-" + std::to_string(counter) + "-" + std::to_string(nanos)
           + ".db";
}

// Creates the file fresh (never through a planted link or an existing file)
// and readable by its owner only: other users share the temporary folder.
Result<Unit, std::string> write_new_file(const std::filesystem::path& path, const Bytes& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(std::string(std::strerror(errno)));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::string error = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return fail(std::move(error));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        std::string error = std::strerror(errno);
        ::unlink(path.c_str());
        return fail(std::move(error));
    }
    return Unit{};
}

// Removes the temporary file when the opening is over, whatever its outcome.
struct TempFileRemover {
    std::filesystem::path path;
    ~TempFileRemover()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

Result<Database, std::string> open_connection(const std::string& name, int flags)
{
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &handle, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(handle);
    if (rc != SQLITE_OK)
        return fail(handle ? db.error_text() : std::string(sqlite3_errstr(rc)));
    return db;
}

// The temporary copy is opened as a file nobody changes: SQLite then takes no
// lock and makes no journal, log or index beside it (a copy of a WAL-mode
// library would otherwise leave its -wal and -shm behind in the temporary
// folder whenever the opening fails).
std::string immutable_file_uri(const std::filesystem::path& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path.native()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.'
            || c == '-' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xf];
        }
    }
    return uri + "?immutable=1";
}

Result<Unit, CoreError> copy_into(const Database& from, const Database& into)
{
    sqlite3_backup* backup = sqlite3_backup_init(into.handle(), "main", from.handle(), "main");
    if (!backup)
        return fail(CoreError::unreadable("backup init: " + into.error_text()));
    for (;;) {
        const int rc = sqlite3_backup_step(backup, 100);
        if (rc == SQLITE_DONE)
            break;
        if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        sqlite3_backup_finish(backup);
        return fail(CoreError::unreadable(std::string("backup: ") + sqlite3_errstr(rc)));
    }
    sqlite3_backup_finish(backup);
    return Unit{};
}

} // namespace

Result<Bytes, CoreError> read_local_metadata_db(const std::string& local_dir)
{
    const std::filesystem::path file = std::filesystem::path(local_dir) / "metadata.db";
    const std::string location = "file://" + file.string();

    // Never more than the largest database accepted: a file linked to an
    // endless device, or a huge one, is refused before it fills the memory.
    auto bytes = read_file_capped(file, max_metadata_db_size - 1);
    if (!bytes && bytes.error().kind == ReadError::Kind::TooLarge)
        return fail(CoreError::unreadable("unusable size " + std::to_string(bytes.error().size)));
    if (!bytes)
        return fail(CoreError::not_found(location, truncate_chars(bytes.error().text, 300)));
    if (bytes->empty())
        return fail(CoreError::not_found(location, "empty file"));
    return std::move(bytes).value();
}

namespace {

Result<Bytes, CoreError> fetch_share_file(const SmbSource& smb)
{
    SmbFileRequest request{clone_smb_login(smb.login), smb.share, smb.db_path};
    request.max_bytes = max_metadata_db_size - 1;
    auto read = smb_read_pooled(request);
    if (read)
        return std::move(read).value();
    // Too large to open: the same refusal as for any other source, without the download.
    if (is_oversize_text(read.error().text))
        return fail(CoreError::unreadable(read.error().text));
    CoreError error = core_error_from_smb(read.error());
    if (error.carries_location())
        error.location = "smb://" + smb.host + "/" + smb.share + "/" + smb.db_path;
    return fail(std::move(error));
}

DbFileReader local_reader(const LocalSource& local)
{
    const std::filesystem::path file = std::filesystem::path(local.local_dir) / "metadata.db";
    return {
        [&local] { return read_local_metadata_db(local.local_dir); },
        [file](std::string_view suffix, std::size_t count) {
            return read_file_start(file.string() + std::string(suffix), count);
        },
    };
}

DbFileReader share_reader(const SmbSource& smb)
{
    return {
        [&smb] { return fetch_share_file(smb); },
        [&smb](std::string_view suffix, std::size_t count) -> Result<Bytes, std::string> {
            SmbFileRequest request{clone_smb_login(smb.login), smb.share, smb.db_path + std::string(suffix)};
            auto start = smb_read_start_pooled(request, count);
            if (!start)
                return fail(std::move(start).error().text);
            return std::move(start).value();
        },
    };
}

} // namespace

Result<Bytes, CoreError> fetch_metadata_db(const LibrarySource& source)
{
    const auto pause = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
    if (const auto* local = std::get_if<LocalSource>(&source))
        return read_settled(local_reader(*local), pause);
    return read_settled(share_reader(std::get<SmbSource>(source)), pause);
}

Result<Database, CoreError> open_metadata_db(const Bytes& bytes)
{
    if (bytes.empty())
        return fail(CoreError::not_found({}, "empty file"));
    if (bytes.size() >= max_metadata_db_size)
        return fail(CoreError::unreadable("unusable size " + std::to_string(bytes.size())));

    // SQLite takes a file too short for a header (one byte) for an empty
    // database, which would then lack every table: whatever does not start
    // like a database fails as the backup would fail on it.
    if (bytes.size() < sqlite_header.size() || !std::equal(sqlite_header.begin(), sqlite_header.end(), bytes.begin()))
        return fail(CoreError::unreadable(std::string("backup: ") + sqlite3_errstr(SQLITE_NOTADB)));

    const std::filesystem::path path = temp_dir() / temp_file_name();
    if (auto written = write_new_file(path, bytes); !written)
        return fail(CoreError::unreadable("temp write: " + written.error()));
    TempFileRemover remover{path};

    auto file = open_connection(immutable_file_uri(path), SQLITE_OPEN_READONLY);
    if (!file)
        return fail(CoreError::unreadable("open: " + file.error()));
    auto memory = open_connection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!memory)
        return fail(CoreError::unreadable("memory open: " + memory.error()));
    if (auto copied = copy_into(*file, *memory); !copied)
        return fail(std::move(copied).error());
    memory->limit_statements();
    return std::move(memory).value();
}

} // namespace lorvane
