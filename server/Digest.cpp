#include "server/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace server {

std::string sha512Hex(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The one-shot call keeps the hot path of report checks free of context allocations.
    if (EVP_Digest(data.data(), data.size(), out, &len, EVP_sha512(), nullptr) != 1)
        throw std::runtime_error("SHA-512 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string s(len * 2, '0');
    for (unsigned int i = 0; i < len; ++i) {
        s[2 * i] = hex[out[i] >> 4];
        s[2 * i + 1] = hex[out[i] & 15];
    }
    return s;
}

bool sameDigest(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace server
