/*
 * Encrypts and authenticates a byte array under a 32-byte key, and reverses that, through
 * OpenSSL's EVP calls. Both directions feed the same associated data ahead of the payload, so
 * changing that text makes values sealed earlier fail to open. No state outlives a call, and a
 * failure comes back as an empty result.
 */
#include "AesGcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace AesGcm {

namespace {

constexpr int nonceSize = 12;
constexpr int tagSize = 16;

// Binds every sealed value to its use here.
constexpr unsigned char associatedData[] = "lorvane settings password";

// Lets the unique_ptr free the context on each early return as well as at the end.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

unsigned char* bytes(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}

const unsigned char* bytes(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

} // namespace

QByteArray randomKey()
{
    // An empty array reports failure; seal and open then refuse it by its size.
    QByteArray key(keySize, '\0');
    if (RAND_bytes(bytes(key), keySize) != 1)
        return {};
    return key;
}

std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plain)
{
    if (key.size() != keySize)
        return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return std::nullopt;

    // One buffer takes all three parts: 10 plain bytes give 12 + 10 + 16 = 38, with the ciphertext
    // at offset 12 and the tag at 22.
    QByteArray out(nonceSize + plain.size() + tagSize, '\0');
    unsigned char* nonce = bytes(out);
    unsigned char* cipher = nonce + nonceSize;
    int written = 0;
    int finalWritten = 0;
    // The order matters: the associated data (without its closing zero byte) goes in before the
    // text, and the tag can be fetched only after the final step.
    if (RAND_bytes(nonce, nonceSize) != 1
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &written, associatedData, sizeof associatedData - 1) != 1
        || EVP_EncryptUpdate(context.get(), cipher, &written, bytes(plain), static_cast<int>(plain.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), cipher + written, &finalWritten) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, cipher + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed)
{
    // Exactly 28 bytes is valid: an empty text, sealed. Anything shorter would make the size below
    // negative.
    if (key.size() != keySize || sealed.size() < nonceSize + tagSize)
        return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return std::nullopt;

    const qsizetype cipherSize = sealed.size() - nonceSize - tagSize;
    const unsigned char* nonce = bytes(sealed);
    const unsigned char* cipher = nonce + nonceSize;
    QByteArray tag = sealed.right(tagSize);
    QByteArray plain(cipherSize, '\0');
    int written = 0;
    int finalWritten = 0;
    // The final step compares the tag, so the tag must be set before it. Until it succeeds the
    // decrypted bytes are unverified and must not be returned.
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &written, associatedData, sizeof associatedData - 1) != 1
        || EVP_DecryptUpdate(context.get(), bytes(plain), &written, cipher, static_cast<int>(cipherSize)) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), bytes(plain) + written, &finalWritten) != 1)
        return std::nullopt;
    return plain;
}

} // namespace AesGcm
