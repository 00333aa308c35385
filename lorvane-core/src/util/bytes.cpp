/*
 * Opens files by path, keeps a descriptor only when fstat reports a regular file, and reads either
 * the whole file or its start. Each opener puts the result of ::open straight into a RegularFile,
 * so every later return closes it, and keep_if_regular turns a failed open into the errno text.
 * read_whole_file goes through read_file_capped, which opens the file and passes it to
 * read_open_file_capped. No state is kept between calls.
 */
#include "util/bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvane {

RegularFile::~RegularFile()
{
    // A released or moved-from object holds -1, and so does one built from a failed open.
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {

// Keeps a descriptor opened with O_NONBLOCK only when it names a regular
// file, and lets its reads block as usual from then on.
Result<RegularFile, std::string> keep_if_regular(RegularFile opened)
{
    // errno still comes from the caller's ::open, so nothing that may change it can be put between
    // that call and this check.
    if (opened.fd() < 0)
        return fail(std::string(std::strerror(errno)));
    struct stat info;
    if (::fstat(opened.fd(), &info) != 0)
        return fail(std::string(std::strerror(errno)));
    // A read-only open of a directory succeeds, so it is caught here and gets the system's own
    // text.
    if (S_ISDIR(info.st_mode))
        return fail(std::string(std::strerror(EISDIR)));
    if (!S_ISREG(info.st_mode))
        return fail(std::string("not a regular file"));
    // The flags are read first so that only O_NONBLOCK is dropped; O_APPEND from the appending
    // opener stays set.
    const int flags = ::fcntl(opened.fd(), F_GETFL);
    if (flags >= 0)
        ::fcntl(opened.fd(), F_SETFL, flags & ~O_NONBLOCK);
    return opened;
}

bool holds_nul(const std::filesystem::path& file)
{
    // c_str() is read only up to the first NUL, so a name like "a\0b" would otherwise open the
    // file "a".
    return file.native().find('\0') != std::string::npos;
}

} // namespace

Result<RegularFile, std::string> open_regular_file(const std::filesystem::path& file)
{
    if (holds_nul(file))
        return fail(std::string("file name holds a NUL byte"));
    return keep_if_regular(RegularFile(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)));
}

Result<RegularFile, std::string> open_regular_file_to_append(const std::filesystem::path& file)
{
    if (holds_nul(file))
        return fail(std::string("file name holds a NUL byte"));
    RegularFile opened(
        ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (opened.fd() < 0 && errno == ELOOP)
        return fail(std::string("a symbolic link, not a regular file"));
    return keep_if_regular(std::move(opened));
}

Result<Bytes, ReadError> read_file_capped(const std::filesystem::path& file, std::uint64_t max_bytes)
{
    auto opened = open_regular_file(file);
    if (!opened)
        return fail(ReadError{ReadError::Kind::Failed, std::move(opened).error(), 0});
    return read_open_file_capped(*opened, max_bytes);
}

Result<Bytes, ReadError> read_open_file_capped(const RegularFile& file, std::uint64_t max_bytes)
{
    const int fd = file.fd();
    Bytes bytes;
    // A file that reports size 0, as many under /proc do, skips this check and is bounded by the
    // loop alone.
    if (struct stat info; ::fstat(fd, &info) == 0 && info.st_size > 0) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size > max_bytes)
            return fail(ReadError{ReadError::Kind::TooLarge, "file too large", size});
        // One allocation for the usual case; the loop still reads to the real end.
        bytes.reserve(static_cast<std::size_t>(size));
    }
    // At most one byte beyond the limit, to see that the file went past it.
    const std::uint64_t read_limit = max_bytes == no_size_limit ? no_size_limit : max_bytes + 1;
    std::uint8_t chunk[64 * 1024];
    // With max_bytes 10 the read limit is 11: a file of 10 bytes reaches the read that returns 0
    // and succeeds, while an 11th byte ends the loop and gives TooLarge with size 11. For
    // no_size_limit, adding one would wrap to 0, so that value is used unchanged.
    while (bytes.size() < read_limit) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, read_limit - bytes.size()));
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) // an I/O error
            return fail(ReadError{ReadError::Kind::Failed, std::strerror(errno), 0});
        if (got == 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return fail(ReadError{ReadError::Kind::TooLarge, "file too large", bytes.size()});
}

Result<Bytes, std::string> read_file_start(const std::filesystem::path& file, std::size_t count)
{
    if (holds_nul(file))
        return fail(std::string("file name holds a NUL byte"));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // Tested before keep_if_regular, which would report a missing file as an error.
    if (fd < 0 && errno == ENOENT)
        return Bytes{};
    auto opened = keep_if_regular(RegularFile(fd));
    if (!opened)
        return fail(std::move(opened).error());
    // All `count` bytes are allocated up front, even for a short file; the resize after the loop
    // cuts off what was not filled.
    Bytes bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::read(opened->fd(), bytes.data() + filled, count - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(std::string(std::strerror(errno)));
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

Result<Bytes, std::string> read_whole_file(const std::filesystem::path& file, std::uint64_t max_bytes)
{
    // Only the text of the ReadError is passed on; its kind and size are dropped.
    auto bytes = read_file_capped(file, max_bytes);
    if (!bytes)
        return fail(std::move(bytes).error().text);
    return std::move(bytes).value();
}

} // namespace lorvane
