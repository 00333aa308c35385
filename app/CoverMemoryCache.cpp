/*
 * Keeps a hash of pictures, a key list and a byte total in step; a lookup leaves the key list
 * alone, so covers are dropped by insertion, not by use.
 */
#include "CoverMemoryCache.h"

CoverMemoryCache::CoverMemoryCache(qint64 limitBytes)
    : m_limit(limitBytes)
{
}

bool CoverMemoryCache::contains(const QString& key) const
{
    return m_covers.contains(key);
}

QImage CoverMemoryCache::value(const QString& key) const
{
    return m_covers.value(key);
}

void CoverMemoryCache::insert(const QString& key, const QImage& image)
{
    // Takes a replaced picture's bytes and key out first; otherwise the key would stand in the
    // order twice and its old bytes would stay counted.
    remove(key);
    m_covers.insert(key, image);
    m_order.append(key);
    m_bytes += image.sizeInBytes();

    while (m_bytes > m_limit && !m_order.isEmpty()) {
        const QString oldest = m_order.takeFirst();
        auto found = m_covers.find(oldest);
        if (found == m_covers.end())
            continue;
        m_bytes -= found->sizeInBytes();
        m_covers.erase(found);
    }
}

void CoverMemoryCache::remove(const QString& key)
{
    auto found = m_covers.find(key);
    if (found == m_covers.end())
        return;
    m_bytes -= found->sizeInBytes();
    m_covers.erase(found);
    m_order.removeAll(key);
}
