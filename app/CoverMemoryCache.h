#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

// Decoded covers kept in memory, bounded by the bytes of their pictures.
// The oldest insertion goes first; delivering a cover again makes it the
// newest. GUI thread only.
class CoverMemoryCache {
public:
    static constexpr qint64 DefaultLimit = 268435456; // 256 MiB

    explicit CoverMemoryCache(qint64 limitBytes = DefaultLimit);

    bool contains(const QString& key) const;
    QImage value(const QString& key) const;

    // Stores the picture as the newest entry, then drops the oldest entries
    // while the total is over the limit. The new picture goes last, so it is
    // dropped only when it alone is over the limit.
    void insert(const QString& key, const QImage& image);

    qint64 bytes() const { return m_bytes; }
    // The keys from the oldest to the newest insertion.
    const QList<QString>& order() const { return m_order; }

private:
    void remove(const QString& key);

    QHash<QString, QImage> m_covers;
    QList<QString> m_order;
    qint64 m_bytes = 0;
    qint64 m_limit;
};
