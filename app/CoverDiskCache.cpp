#include "CoverDiskCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

#include "PrivateFile.h"
#include "PrivateFolder.h"
#include "RegularFile.h"

QString coverCacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/lorvane-covers");
}

CoverDiskCache::CoverDiskCache(QString folderPath, qint64 limit)
    : folder(std::move(folderPath))
    , maxBytes(limit)
{
    // A folder that cannot be made shows later: no cover is found or kept.
    makePrivateFolder(folder);
}

QString CoverDiskCache::filePathFor(const QString& key) const
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".jpg");
}

bool CoverDiskCache::lookup(const QString& key, QByteArray& out) const
{
    // Another user may have put anything at the name: a FIFO would hold the
    // GUI thread, a link to a device or a huge file would fill the memory.
    auto bytes = readRegularFile(filePathFor(key), MaxCoverBytes, FileLinks::Refuse);
    if (!bytes || bytes->isEmpty())
        return false;
    out = std::move(*bytes);
    return true;
}

void CoverDiskCache::store(const QString& key, const QByteArray& data)
{
    if (data.isEmpty())
        return;
    QMutexLocker lock(&mutex);
    // Written under a temporary name and renamed into place: a reader sees
    // the old file or the whole new one, never a partial picture.
    if (!replaceWithPrivateFile(filePathFor(key), data))
        return;
    prune();
}

void CoverDiskCache::prune()
{
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Time);
    qint64 total = 0;
    for (const QFileInfo& info : files)
        total += info.size();
    for (auto it = files.crbegin(); it != files.crend() && total > maxBytes; ++it) {
        total -= it->size();
        QFile::remove(it->filePath());
    }
}
