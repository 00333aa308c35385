#include "SortTrace.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PrivateFile.h"

SortTrace::SortTrace(QString path)
    : m_path(std::move(path))
{
}

QString SortTrace::defaultPath()
{
    return QDir::tempPath() + QStringLiteral("/qt-sort.txt");
}

void SortTrace::append(const QString& line)
{
    if (m_count++ >= maxLines)
        return;

    const QByteArray native = QFile::encodeName(m_path);
    // Non-blocking, so that a FIFO planted under this name cannot hold the
    // GUI thread in open(); it is then refused as not a regular file.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return;
    // A file someone else put there under this name is not ours to write.
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    if ((info.st_mode & 077) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);

    writeAll(fd, line.toUtf8() + '\n');
    ::close(fd);
}

void sortTrace(const QString& line)
{
    static SortTrace trace(SortTrace::defaultPath());
    trace.append(line);
}
