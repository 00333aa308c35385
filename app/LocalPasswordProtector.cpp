#include "LocalPasswordProtector.h"

#include <QMutexLocker>

#include "AesGcm.h"

LocalPasswordProtector::LocalPasswordProtector(std::unique_ptr<Keyring> keyring, KeyFile keyFile)
    : m_keyring(std::move(keyring))
    , m_keyFile(std::move(keyFile))
{
}

void LocalPasswordProtector::findKeys()
{
    if (m_searched)
        return;
    m_searched = true;

    const Keyring::Answer answer = m_keyring ? m_keyring->lookupKey() : Keyring::Answer{};
    m_keyringStatus = answer.status;
    if (answer.status == Keyring::Answer::Found) {
        m_sealingKey = answer.key;
        m_openingKeys.append(answer.key);
    }
    // The key file is read even beside a keyring key: a run without the
    // keyring may have sealed values with it.
    if (const auto fileKey = m_keyFile.load()) {
        if (m_sealingKey.isEmpty())
            m_sealingKey = *fileKey;
        if (!m_openingKeys.contains(*fileKey))
            m_openingKeys.append(*fileKey);
    }
}

bool LocalPasswordProtector::makeSealingKey()
{
    const QByteArray key = AesGcm::randomKey();
    if (key.isEmpty())
        return false;
    // Only an empty keyring gets a new key; one that failed to answer may
    // hold a key we must not replace. A refused store is not tried again.
    if (m_keyringStatus == Keyring::Answer::Missing) {
        if (m_keyring->storeKey(key))
            m_sealingKey = key;
        m_keyringStatus = m_sealingKey.isEmpty() ? Keyring::Answer::Unavailable : Keyring::Answer::Found;
    }
    if (m_sealingKey.isEmpty()) {
        const auto fileKey = m_keyFile.create(key);
        if (!fileKey)
            return false;
        m_sealingKey = *fileKey;
    }
    if (!m_openingKeys.contains(m_sealingKey))
        m_openingKeys.append(m_sealingKey);
    return true;
}

std::optional<QByteArray> LocalPasswordProtector::protect(const QByteArray& plain)
{
    QMutexLocker lock(&m_mutex);
    findKeys();
    if (m_sealingKey.isEmpty() && !makeSealingKey())
        return std::nullopt;
    return AesGcm::seal(m_sealingKey, plain);
}

std::optional<QByteArray> LocalPasswordProtector::unprotect(const QByteArray& sealed)
{
    QMutexLocker lock(&m_mutex);
    findKeys();
    for (const QByteArray& key : std::as_const(m_openingKeys)) {
        if (auto plain = AesGcm::open(key, sealed))
            return plain;
    }
    return std::nullopt;
}
