#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "lorvane/result.h"

namespace lorvane {

// Raw file or picture bytes.
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t no_size_limit = std::numeric_limits<std::uint64_t>::max();

// Why a whole-file read gave no bytes.
struct ReadError {
    enum class Kind {
        Failed,   // cannot be opened or read, or not a regular file
        TooLarge, // more bytes than the limit
    };
    Kind kind = Kind::Failed;
    // The operating system's error text, or a short reason of our own.
    std::string text;
    // TooLarge: the file's size, or the limit plus one when it grew while read.
    std::uint64_t size = 0;
};

// An open descriptor of a regular file, closed with the object.
class RegularFile {
public:
    explicit RegularFile(int fd)
        : m_fd(fd)
    {
    }
    RegularFile(RegularFile&& other) noexcept
        : m_fd(other.release())
    {
    }
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    int fd() const { return m_fd; }
    // Hands the descriptor over; the object no longer closes it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// Opens a file for reading without ever blocking in the opening (a FIFO
// would wait for a writer forever) and keeps it only when it is a regular
// file. A name holding a NUL byte names no file. The error is the operating
// system's text, or "not a regular file" for a FIFO, a device or a socket.
Result<RegularFile, std::string> open_regular_file(const std::filesystem::path& file);

// As open_regular_file, for reading and appending: a missing file is created
// with mode 0600, and a symbolic link is refused rather than followed ("a
// symbolic link, not a regular file"), so what is appended lands in this file
// and nowhere else.
Result<RegularFile, std::string> open_regular_file_to_append(const std::filesystem::path& file);

// The whole of a regular file of at most `max_bytes` bytes (opened as
// above). A larger file is refused by its size before anything is read;
// one that grows while read is refused after `max_bytes` + 1 bytes.
Result<Bytes, ReadError> read_file_capped(const std::filesystem::path& file, std::uint64_t max_bytes);

// The same from an open file, read from its current position.
Result<Bytes, ReadError> read_open_file_capped(const RegularFile& file, std::uint64_t max_bytes);

// At most the first `count` bytes of a regular file (opened as above); a
// missing file gives none. The error is the operating system's text, or
// "not a regular file".
Result<Bytes, std::string> read_file_start(const std::filesystem::path& file, std::size_t count);

// The whole file, or the error text when it cannot be opened or read, is not
// a regular file, or is larger than `max_bytes` ("file too large").
Result<Bytes, std::string> read_whole_file(const std::filesystem::path& file, std::uint64_t max_bytes = no_size_limit);

} // namespace lorvane
