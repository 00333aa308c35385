#include "CoverDiskCache.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutexLocker>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PrivateFile.h"
#include "PrivateFolder.h"
#include "RegularFile.h"

namespace {

// Files kept in order beyond those a listing deletes at once: the stores to
// come delete from them, and the folder is listed again only when they run
// out (or the total is old).
constexpr std::size_t ReserveFiles = 2048;

// The folder's cover files: "*.jpg" in any letter case, not hidden.
bool isCoverName(const char* name)
{
    const std::size_t length = std::strlen(name);
    return name[0] != '.' && length > 4 && ::strcasecmp(name + length - 4, ".jpg") == 0;
}

qint64 modifiedNs(const struct stat& details)
{
    return qint64(details.st_mtim.tv_sec) * 1000000000 + details.st_mtim.tv_nsec;
}

// The size of the regular file at the path; 0 when there is none.
qint64 regularFileSize(const QByteArray& path)
{
    struct stat details { };
    if (::lstat(path.constData(), &details) != 0 || !S_ISREG(details.st_mode))
        return 0;
    return details.st_size;
}

} // namespace

QString coverCacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/lorvane-covers");
}

CoverDiskCache::CoverDiskCache(QString folderPath, qint64 limit, qint64 recountAfter)
    : folder(std::move(folderPath))
    , maxBytes(limit)
    , recountAfterMs(recountAfter)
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
    const QString path = filePathFor(key);
    QMutexLocker lock(&mutex);
    const qint64 replaced = regularFileSize(QFile::encodeName(path));
    // Written under a temporary name and renamed into place: a reader sees
    // the old file or the whole new one, never a partial picture.
    if (!replaceWithPrivateFile(path, data))
        return;
    if (!listedAt.isValid() || listedAt.hasExpired(recountAfterMs)) {
        relist();
        prune(true);
        return;
    }
    totalBytes += data.size() - replaced;
    prune(false);
}

// Learns the folder's total and its oldest files, with the times as the
// file system keeps them.
void CoverDiskCache::relist()
{
    listedAt.start();
    totalBytes = 0;
    oldest.clear();
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    std::vector<AgedFile> files;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat details { };
        if (!isCoverName(entry->d_name) || ::fstatat(::dirfd(dir), entry->d_name, &details, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(details.st_mode))
            continue;
        files.push_back({modifiedNs(details), details.st_size, QByteArray(entry->d_name)});
        totalBytes += details.st_size;
    }
    ::closedir(dir);

    std::sort(files.begin(), files.end(), [](const AgedFile& a, const AgedFile& b) {
        return a.modifiedNs != b.modifiedNs ? a.modifiedNs < b.modifiedNs : a.name < b.name;
    });
    std::size_t keep = 0;
    for (qint64 excess = totalBytes - maxBytes; keep < files.size() && excess > 0; ++keep)
        excess -= files[keep].size;
    keep = std::min(files.size(), keep + ReserveFiles);
    oldest.assign(std::make_move_iterator(files.begin()),
                  std::make_move_iterator(files.begin() + static_cast<std::ptrdiff_t>(keep)));
}

// Deletes the oldest files while the total is over the limit. A file written
// again since the listing is no longer old and stays; one already gone took
// its bytes with it. The folder is listed again when the kept files run out.
void CoverDiskCache::prune(bool justListed)
{
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    while (totalBytes > maxBytes) {
        if (oldest.empty()) {
            if (justListed)
                return;
            relist();
            justListed = true;
            continue;
        }
        const AgedFile file = std::move(oldest.front());
        oldest.pop_front();
        const QByteArray path = prefix + file.name;
        struct stat details { };
        if (::lstat(path.constData(), &details) != 0 || !S_ISREG(details.st_mode)) {
            totalBytes -= file.size;
            continue;
        }
        if (modifiedNs(details) != file.modifiedNs)
            continue;
        // A file that cannot be deleted still counts as removed in this pass.
        ::unlink(path.constData());
        totalBytes -= file.size;
    }
}
