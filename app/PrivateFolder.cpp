#include "PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

bool makePrivateFolder(const QString& path)
{
    // Each folder is created with its final mode rather than changed after:
    // the umask can only take bits away, and no other user ever finds it open.
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QDir().absoluteFilePath(path)));
    for (qsizetype end = 1; end <= native.size(); ++end) {
        if (end < native.size() && native.at(end) != '/')
            continue;
        if (::mkdir(native.left(end).constData(), S_IRWXU) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(path).isDir();
}
