// The page's digests are our own: OpenSSL's libcrypto would be most of a megabyte of download more.
#include "platform/net/Digest.h"
#include "platform/net/DigestPlain.h"

namespace platform {

std::string md5Hex(std::string_view data) {
    return plain::md5Hex(data);
}
std::string sha512Hex(std::string_view data) {
    return plain::sha512Hex(data);
}

} // namespace platform
