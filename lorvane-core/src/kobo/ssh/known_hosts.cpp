#include "kobo/ssh/known_hosts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "util/paths.h"

namespace lorvane {

namespace {

std::mutex g_known_hosts_lock;

// Closes the descriptor (which also drops its flock) on every way out.
class FileHandle {
public:
    explicit FileHandle(int fd)
        : m_fd(fd)
    {
    }
    ~FileHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string system_text(int error)
{
    return std::strerror(error);
}

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

Result<std::string, int> read_all(int fd)
{
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

} // namespace

std::filesystem::path kobo_known_hosts_path()
{
    return app_data_dir() / "kobo_known_hosts";
}

Result<Unit, std::string> verify_host_key(const std::filesystem::path& file, std::string_view ip,
                                          std::string_view algorithm, std::string_view key_base64)
{
    std::lock_guard process_lock(g_known_hosts_lock);
    const std::string name = file.string();
    FileHandle handle(::open(name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (handle.get() < 0)
        return fail("cannot open the known hosts file " + name + ": " + system_text(errno));
    int locked;
    do
        locked = ::flock(handle.get(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return fail("cannot lock the known hosts file " + name + ": " + system_text(errno));

    auto text = read_all(handle.get());
    if (!text)
        return fail("cannot read the known hosts file " + name + ": " + system_text(text.error()));

    bool address_known = false;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto fields = fields_of(line);
        if (fields.empty() || fields[0].front() == '#' || fields[0] != ip)
            continue;
        if (fields.size() >= 3 && fields[1] == algorithm && fields[2] == key_base64)
            return Unit{};
        address_known = true;
    }
    if (address_known)
        return fail("the host key of " + std::string(ip) + " differs from the one remembered in " + name
                    + " (remove its line there if the device was reset)");

    std::string line;
    if (!text->empty() && text->back() != '\n')
        line.push_back('\n');
    line.append(ip).append(" ").append(algorithm).append(" ").append(key_base64).append("\n");
    ssize_t written;
    do
        written = ::write(handle.get(), line.data(), line.size());
    while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(line.size()))
        return fail("cannot write the known hosts file " + name + ": " + system_text(written < 0 ? errno : ENOSPC));
    return Unit{};
}

} // namespace lorvane
