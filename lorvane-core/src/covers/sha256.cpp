/*
 * Hashes bytes with OpenSSL and writes the digest as 64 lower-case hex digits, the high half of
 * each byte first: 0x3A becomes "3a".
 */
#include "covers/sha256.h"

#include <stdexcept>

#include <openssl/sha.h>

namespace lorvane {

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (!SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest))
        throw std::runtime_error("SHA-256 failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (unsigned char b : digest) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0F]);
    }
    return hex;
}

} // namespace lorvane
