#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

// The folder of cover thumbnails that outlives a run.
QString coverCacheDir();

// Cover bytes on disk, one file per cover key, named by the key's SHA-256.
// Pool threads store; the GUI thread looks up without the lock. A file's
// modification time is its age: the oldest go first when the folder grows
// past its limit.
class CoverDiskCache {
public:
    CoverDiskCache(QString folder, qint64 maxBytes);

    QString filePathFor(const QString& key) const;
    // True when the key's file holds at least one byte.
    bool lookup(const QString& key, QByteArray& out) const;
    void store(const QString& key, const QByteArray& data);

private:
    void prune();

    QString folder;
    qint64 maxBytes;
    QMutex mutex;
};
