/*
 * Remembers the first host key seen for each device address in a text file and refuses a different
 * one later. The check takes the process mutex, then the file lock, reads the whole file and looks
 * for the address, and only then accepts, refuses or appends. Both locks are held across reading
 * and appending, so no other caller can add a line between the two.
 */
#include "kobo/ssh/known_hosts.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "util/bytes.h"
#include "util/paths.h"

namespace lorvane {

namespace {

std::mutex g_known_hosts_lock;

std::string system_text(int error)
{
    return std::strerror(error);
}

// Splits on runs of spaces and tabs, so no field is ever empty and a caller may use front() on
// each: " a \t b " gives "a" and "b". The fields are views into the line and must not outlive its
// text.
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
    // Never followed: a link to /dev/null would turn the check off, and one
    // to another file would get the key appended there.
    auto handle = open_regular_file_to_append(file);
    if (!handle)
        return fail("cannot open the known hosts file " + name + ": " + handle.error());
    int locked;
    do
        locked = ::flock(handle->fd(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return fail("cannot lock the known hosts file " + name + ": " + system_text(errno));

    // Read only after the lock is held, so a line appended by the previous holder is seen here.
    auto bytes = read_open_file_capped(*handle, max_known_hosts_size);
    if (!bytes && bytes.error().kind == ReadError::Kind::TooLarge)
        return fail("the known hosts file " + name + " is larger than " + std::to_string(max_known_hosts_size >> 20)
                    + " MiB; it holds one short line per device");
    if (!bytes)
        return fail("cannot read the known hosts file " + name + ": " + bytes.error().text);
    const std::string text(bytes->begin(), bytes->end());

    bool address_known = false;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto fields = fields_of(line);
        if (fields.empty() || fields[0].front() == '#' || fields[0] != ip)
            continue;
        // Fields after the third are ignored. A line for this address with another algorithm or
        // too few fields is no match but still makes the address known, so it leads to refusal
        // rather than to a second line.
        if (fields.size() >= 3 && fields[1] == algorithm && fields[2] == key_base64)
            return Unit{};
        // The scan goes on after a mismatch, because a later line for the same address may hold
        // the right key.
        address_known = true;
    }
    if (address_known)
        return fail("the host key of " + std::string(ip) + " differs from the one remembered in " + name
                    + " (remove its line there if the device was reset)");

    std::string line;
    // A last line without its line end, as a hand edit may leave, would otherwise run together
    // with the new one.
    if (!text.empty() && text.back() != '\n')
        line.push_back('\n');
    line.append(ip).append(" ").append(algorithm).append(" ").append(key_base64).append("\n");
    ssize_t written;
    do
        written = ::write(handle->fd(), line.data(), line.size());
    while (written < 0 && errno == EINTR);
    // A short write sets no errno, so a full disk is reported for it.
    if (written != static_cast<ssize_t>(line.size()))
        return fail("cannot write the known hosts file " + name + ": " + system_text(written < 0 ? errno : ENOSPC));
    return Unit{};
}

} // namespace lorvane
