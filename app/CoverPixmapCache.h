#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>

#include <list>

// The book model's ready-to-paint pictures per cover key: the grid picture
// and the list picture. Bounded by the bytes of both; the key painted least
// recently goes first, so the rows on screen and the ones just scrolled past
// keep theirs. GUI thread only.
class CoverPixmapCache {
public:
    // The window is four tiles wide: a screen 2160 pixels high shows about
    // 30 tiles, at most 280 KiB each with the list picture. This holds about
    // four such screens (over ten at the first window size), a tenth of the
    // store's memory cache, which answers whatever falls out of it.
    static constexpr qint64 DefaultLimit = 32 * 1024 * 1024;

    explicit CoverPixmapCache(qint64 limitBytes = DefaultLimit);

    // The key's grid or list picture, now the most recently used; null when
    // the key is not held.
    const QPixmap* tile(const QString& key);
    const QPixmap* list(const QString& key);

    // Holds both pictures under the key as the most recently used, then drops
    // the least recently used keys while the bytes are over the limit. The
    // new key goes last, so it is dropped only when it alone is over.
    void insert(const QString& key, const QPixmap& tilePicture, const QPixmap& listPicture);
    void clear();

    qint64 bytes() const { return m_bytes; }
    qint64 limit() const { return m_limit; }

private:
    struct Entry {
        QPixmap tile;
        QPixmap list;
        qint64 bytes = 0;
        std::list<QString>::iterator use;
    };

    Entry* touch(const QString& key);
    void remove(QHash<QString, Entry>::iterator entry);

    QHash<QString, Entry> m_entries;
    std::list<QString> m_recent; // least recently used first
    qint64 m_bytes = 0;
    qint64 m_limit;
};
