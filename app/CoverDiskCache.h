#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>

#include <deque>

// The folder of cover thumbnails that outlives a run.
QString coverCacheDir();

// Cover bytes on disk, one file per cover key, named by the key's SHA-256.
// Pool threads store; the GUI thread looks up without the lock. A file's
// modification time is its age: the oldest go first when the folder grows
// past its limit. The folders are made private (0700), whatever the umask.
//
// A store costs the same however full the folder is: the folder's total is
// learned by one listing at the first store and then kept up by each store,
// and the oldest files of that listing are kept in order to be deleted from
// when the total passes the limit. Other programs (another window among
// them) may add or remove files meanwhile, so a total older than
// `recountAfterMs` is learned again by the next store.
class CoverDiskCache {
public:
    // The largest cover the core hands out: it reads no cover file larger.
    static constexpr qint64 MaxCoverBytes = 48 * 1024 * 1024;
    // How long a learned total is trusted while covers are written.
    static constexpr qint64 DefaultRecountAfterMs = 10000;

    CoverDiskCache(QString folder, qint64 maxBytes, qint64 recountAfterMs = DefaultRecountAfterMs);

    QString filePathFor(const QString& key) const;
    // True when the key's file is a regular file (not a link) holding at
    // least one byte and at most MaxCoverBytes. Anything else standing at the
    // name is a miss, passed over without waiting on it or reading it.
    bool lookup(const QString& key, QByteArray& out) const;
    // Puts a private file with the bytes at the key's name, replacing
    // whatever stands there (a link is replaced, never written through), then
    // deletes the oldest files while the folder is over its limit. A failed
    // write leaves the name as it was.
    void store(const QString& key, const QByteArray& data);

private:
    // A cover file as the last listing saw it.
    struct AgedFile {
        qint64 modifiedNs = 0;
        qint64 size = 0;
        QByteArray name;
    };

    void relist();
    void prune(bool justListed);

    QString folder;
    qint64 maxBytes;
    qint64 recountAfterMs;
    QMutex mutex;
    // Guarded by the mutex.
    QElapsedTimer listedAt; // invalid until the first listing
    qint64 totalBytes = 0;
    std::deque<AgedFile> oldest; // the oldest files of the listing, oldest first
};
