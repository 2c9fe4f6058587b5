/*
 * Compares two digests, sizes first, because CRYPTO_memcmp reads equally from both.
 */
#include "server/Digest.h"

#include <openssl/crypto.h>

namespace server {

bool sameDigest(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace server
