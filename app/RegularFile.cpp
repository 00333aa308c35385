#include "RegularFile.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, FileLinks links)
{
    const QByteArray native = QFile::encodeName(path);
    // Opened without waiting: a FIFO in its place would hold the caller in
    // open() until a writer came. A regular file never blocks a read, so
    // O_NONBLOCK may stay.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == FileLinks::Refuse)
        flags |= O_NOFOLLOW;
    const int fd = ::open(native.constData(), flags);
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }

    // The size may change while we read: the buffer grows up to one byte past
    // the cap, so a file that grew beyond it is still refused.
    QByteArray content(static_cast<qsizetype>(std::min<qint64>(info.st_size, maxBytes) + 1), '\0');
    qsizetype got = 0;
    bool failed = false;
    while (got <= maxBytes) {
        if (got == content.size())
            content.resize(static_cast<qsizetype>(std::min<qint64>(2 * content.size(), maxBytes + 1)));
        const ssize_t n = ::read(fd, content.data() + got, static_cast<size_t>(content.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (failed || got > maxBytes)
        return std::nullopt;
    content.truncate(got);
    return content;
}
