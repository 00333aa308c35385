#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>

#include <list>

// The book model's ready-to-paint pictures per cover key: the grid picture
// and the list picture. Bounded by the bytes of both, with one exception: the
// pictures painted since the last batch are the ones on screen (every batch
// repaints the views), and they are never dropped to make room, so a screen
// showing more tiles than the limit holds keeps all of its covers instead of
// trading them back and forth with the store. Beyond those, the key painted
// least recently goes first. GUI thread only.
class CoverPixmapCache {
public:
    // What the views show is kept whatever this is; the limit only decides
    // how much of what was scrolled past stays for scrolling back. A cover
    // costs about 275 KiB with its list picture, so this keeps about 120 of
    // them: several screens of an ordinary window.
    static constexpr qint64 DefaultLimit = 32 * 1024 * 1024;

    explicit CoverPixmapCache(qint64 limitBytes = DefaultLimit);

    // The key's grid or list picture, now the most recently used and kept
    // through the next batch; null when the key is not held.
    const QPixmap* tile(const QString& key);
    const QPixmap* list(const QString& key);

    // Takes a batch of covers: holds each pair of pictures under its key as
    // the most recently used, then drops the least recently used keys while
    // the bytes are over the limit, but none painted since the last batch and
    // none of this batch. The next batch starts a new round of painting.
    struct Pictures {
        QString key;
        QPixmap tile;
        QPixmap list;
    };
    void insertBatch(const QList<Pictures>& batch);
    void clear();

    qint64 bytes() const { return m_bytes; }
    qint64 limit() const { return m_limit; }

private:
    struct Entry {
        QPixmap tile;
        QPixmap list;
        qint64 bytes = 0;
        quint64 round = 0; // the round it was last painted or inserted in
        std::list<QString>::iterator use;
    };

    Entry* touch(const QString& key);
    void remove(QHash<QString, Entry>::iterator entry);

    QHash<QString, Entry> m_entries;
    // Least recently used first. Every key used in this round sits at the
    // end, after all of those from earlier rounds.
    std::list<QString> m_recent;
    qint64 m_bytes = 0;
    qint64 m_limit;
    quint64 m_round = 0;
};
