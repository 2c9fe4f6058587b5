/*
 * Hashes a byte string with OpenSSL's one-shot EVP call and spells the result as lower-case
 * hexadecimal; the two public functions differ in the algorithm they hand to the shared helper,
 * which throws when OpenSSL reports failure.
 */
#include "platform/net/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace platform {

namespace {
std::string digestHex(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The one-shot call keeps the development server's report checks free of context allocations.
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    static constexpr char hex[] = "0123456789abcdef";
    // EVP reports the real length in len, so MD5's 16 bytes give 32 characters and SHA-512's 64
    // give 128.
    std::string s(len * 2, '0');
    for (unsigned int i = 0; i < len; ++i) {
        s[2 * i] = hex[out[i] >> 4];
        s[2 * i + 1] = hex[out[i] & 15];
    }
    return s;
}
} // namespace

std::string md5Hex(std::string_view data) {
    return digestHex(EVP_md5(), data);
}
std::string sha512Hex(std::string_view data) {
    return digestHex(EVP_sha512(), data);
}

} // namespace platform
