#pragma once

#include <QList>
#include <QMutex>

#include <memory>

#include "KeyFile.h"
#include "Keyring.h"
#include "PasswordProtector.h"

// Seals passwords with AES-256-GCM under a random key of this account. The
// key lives in the desktop keyring when one answers, else in a key file.
// Both are asked once per run; the answers are kept for the rest of it.
class LocalPasswordProtector : public PasswordProtector {
public:
    LocalPasswordProtector(std::unique_ptr<Keyring> keyring, KeyFile keyFile);

    std::optional<QByteArray> protect(const QByteArray& plain) override;
    std::optional<QByteArray> unprotect(const QByteArray& sealed) override;

private:
    void findKeys();
    bool makeSealingKey();

    QMutex m_mutex;
    std::unique_ptr<Keyring> m_keyring;
    KeyFile m_keyFile;
    bool m_searched = false;
    Keyring::Answer::Status m_keyringStatus = Keyring::Answer::Unavailable;
    QByteArray m_sealingKey;         // empty until a key exists
    QList<QByteArray> m_openingKeys; // every key found: values sealed under either still open
};
