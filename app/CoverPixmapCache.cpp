#include "CoverPixmapCache.h"

namespace {

qint64 pixmapBytes(const QPixmap& pixmap)
{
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
    m_recent.splice(m_recent.end(), m_recent, found->use);
    return &*found;
}

void CoverPixmapCache::insert(const QString& key, const QPixmap& tilePicture, const QPixmap& listPicture)
{
    auto old = m_entries.find(key);
    if (old != m_entries.end())
        remove(old);
    Entry entry;
    entry.tile = tilePicture;
    entry.list = listPicture;
    entry.bytes = pixmapBytes(tilePicture) + pixmapBytes(listPicture);
    entry.use = m_recent.insert(m_recent.end(), key);
    m_bytes += entry.bytes;
    m_entries.insert(key, entry);

    while (m_bytes > m_limit && m_recent.size() > 1)
        remove(m_entries.find(m_recent.front()));
}

void CoverPixmapCache::remove(QHash<QString, Entry>::iterator entry)
{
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
