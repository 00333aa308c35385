#pragma once

#include <QByteArray>

#include <optional>

// AES-256-GCM with a fresh random nonce per message. The sealed form is the
// 12-byte nonce, the ciphertext and the 16-byte tag.
namespace AesGcm {

constexpr qsizetype keySize = 32;

std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plain);
// Nothing when the key is wrong or the bytes were changed.
std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed);

QByteArray randomKey();

} // namespace AesGcm
