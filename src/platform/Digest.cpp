/*
 * Hashes a byte string through OpenSSL's EVP interface and returns lowercase hex; the public
 * functions only choose the algorithm.
 */
#include "platform/Digest.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace platform {

namespace {
std::string digestHex(const EVP_MD* md, std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Stops at a null context or the first failed step; the unique_ptr frees the context on the
    // throw too.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
        throw std::runtime_error("digest failed");
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High nibble first: byte 0x05 gives "05", so leading zeros stay.
        s += hex[out[i] >> 4];
        s += hex[out[i] & 15];
    }
    return s;
}
} // namespace

std::string md5Hex(std::string_view data) {
    return digestHex(EVP_md5(), data);
}
// The 64 digest bytes give 128 characters.
std::string sha512Hex(std::string_view data) {
    return digestHex(EVP_sha512(), data);
}

} // namespace platform
