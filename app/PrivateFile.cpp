/*
 * Builds the complete content in a private temporary file beside the target, syncs it, and only
 * then renames it over the target. A failure after the temporary file exists unlinks it again.
 */
#include "PrivateFile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // One write may take fewer bytes than asked, so the next starts after those taken.
        done += n;
    }
    return true;
}

std::optional<QByteArray> writePrivateTempFile(const QString& path, const QByteArray& bytes)
{
    // mkostemp creates the name exclusively, so nothing already there (a
    // link above all) is opened.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Synced before the caller renames it, so that a crash cannot leave the target's name on
    // content that never reached the disk.
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        return std::nullopt;
    }
    return temp;
}

bool replaceWithPrivateFile(const QString& path, const QByteArray& bytes)
{
    const auto temp = writePrivateTempFile(path, bytes);
    if (!temp)
        return false;
    // rename() replaces the name itself, a link included.
    if (::rename(temp->constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp->constData());
        return false;
    }
    return true;
}
