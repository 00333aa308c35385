#pragma once

// A cover folder as a user's looks after browsing a big library once: many
// thumbnails of other books, older than anything a bench writes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PrivateFile.h"

// `count` files holding `bytes`, named as the cache names its files and aged
// from two days back onwards, one second apart. A file that cannot be
// written ends the bench.
inline void fillWithOldThumbnails(const QString& folder, int count, const QByteArray& bytes)
{
    QDir().mkpath(folder);
    const time_t start = ::time(nullptr) - 2 * 24 * 3600;
    for (int i = 0; i < count; ++i) {
        const QByteArray name =
            QFile::encodeName(folder) + "/" + QByteArray::number(i).rightJustified(64, '0') + ".jpg";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || !writeAll(fd, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", name.constData());
            std::exit(1);
        }
        const timespec times[2] = {{start + i, 0}, {start + i, 0}};
        ::futimens(fd, times);
        ::close(fd);
    }
}
