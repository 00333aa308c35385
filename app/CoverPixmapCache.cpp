/*
 * Ties a hash of entries to a list of keys in order of use: each entry holds the iterator of its
 * own list node, so moving or removing a key needs no search.
 */
#include "CoverPixmapCache.h"

namespace {

qint64 pixmapBytes(const QPixmap& pixmap)
{
    // Widened to 64 bits before multiplying. A 187 by 240 picture at depth 32 counts 187 * 240 *
    // 32 / 8 = 179520 bytes.
    return qint64(pixmap.width()) * pixmap.height() * pixmap.depth() / 8;
}

} // namespace

CoverPixmapCache::CoverPixmapCache(qint64 limitBytes)
    : m_limit(limitBytes)
{
}

const QPixmap* CoverPixmapCache::tile(const QString& key)
{
    Entry* entry = touch(key);
    return entry ? &entry->tile : nullptr;
}

const QPixmap* CoverPixmapCache::list(const QString& key)
{
    Entry* entry = touch(key);
    return entry ? &entry->list : nullptr;
}

CoverPixmapCache::Entry* CoverPixmapCache::touch(const QString& key)
{
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return nullptr;
    // Splicing moves the node itself, so the iterator kept in the entry stays valid.
    m_recent.splice(m_recent.end(), m_recent, found->use);
    found->round = m_round;
    // Points into the hash, so it holds only until the next insertBatch() or clear().
    return &*found;
}

void CoverPixmapCache::insertBatch(const QList<Pictures>& batch)
{
    for (const Pictures& pictures : batch) {
        auto old = m_entries.find(pictures.key);
        if (old != m_entries.end())
            remove(old);
        Entry entry;
        entry.tile = pictures.tile;
        entry.list = pictures.list;
        entry.bytes = pixmapBytes(pictures.tile) + pixmapBytes(pictures.list);
        entry.round = m_round;
        entry.use = m_recent.insert(m_recent.end(), pictures.key);
        m_bytes += entry.bytes;
        m_entries.insert(pictures.key, entry);
    }

    // The keys of this round are all at the end: stop at the first one.
    while (m_bytes > m_limit && !m_recent.empty()) {
        auto oldest = m_entries.find(m_recent.front());
        if (oldest->round == m_round)
            break;
        remove(oldest);
    }
    ++m_round;
}

void CoverPixmapCache::remove(QHash<QString, Entry>::iterator entry)
{
    // The bytes and the list node are read through the entry, so the entry itself is erased last.
    m_bytes -= entry->bytes;
    m_recent.erase(entry->use);
    m_entries.erase(entry);
}

void CoverPixmapCache::clear()
{
    m_entries.clear();
    m_recent.clear();
    m_bytes = 0;
}
