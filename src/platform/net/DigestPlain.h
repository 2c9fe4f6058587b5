#pragma once
// MD5 and SHA-512 of our own, as lower-case hexadecimal text: the browser build's digests, where
// OpenSSL's libcrypto would cost over a megabyte of download for these two. The same answers as
// Digest.h's (a test holds them to OpenSSL's).
#include <string>
#include <string_view>

namespace platform::plain {

std::string md5Hex(std::string_view data);
std::string sha512Hex(std::string_view data);

} // namespace platform::plain
