#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

// The folder of cover thumbnails that outlives a run.
QString coverCacheDir();

// Cover bytes on disk, one file per cover key, named by the key's SHA-256.
// Pool threads store; the GUI thread looks up without the lock. A file's
// modification time is its age: the oldest go first when the folder grows
// past its limit. The folders are made private (0700), whatever the umask.
class CoverDiskCache {
public:
    // The largest cover the core hands out: it reads no cover file larger.
    static constexpr qint64 MaxCoverBytes = 48 * 1024 * 1024;

    CoverDiskCache(QString folder, qint64 maxBytes);

    QString filePathFor(const QString& key) const;
    // True when the key's file is a regular file (not a link) holding at
    // least one byte and at most MaxCoverBytes. Anything else standing at the
    // name is a miss, passed over without waiting on it or reading it.
    bool lookup(const QString& key, QByteArray& out) const;
    // Puts a private file with the bytes at the key's name, replacing
    // whatever stands there (a link is replaced, never written through). A
    // failed write leaves the name as it was.
    void store(const QString& key, const QByteArray& data);

private:
    void prune();

    QString folder;
    qint64 maxBytes;
    QMutex mutex;
};
