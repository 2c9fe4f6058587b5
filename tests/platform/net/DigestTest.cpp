#include "platform/net/Digest.h"
#include "platform/net/DigestPlain.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Digest, KnownVectors) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha512Hex("abc"), "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(md5Hex("ผู้เล่น").size(), 32u); // bytes in, never a crash on UTF-8
}

// The browser build's own digests give OpenSSL's answers at every length around the block and
// padding edges (55/56/64 bytes for MD5, 111/112/128 for SHA-512), for any byte, and past 2^16.
TEST(Digest, OwnDigestsAgreeWithOpenSslAtEveryPaddingEdge) {
    std::string data;
    for (size_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(plain::md5Hex(data), md5Hex(data));
        EXPECT_EQ(plain::sha512Hex(data), sha512Hex(data));
        data += static_cast<char>((n * 131 + 7) & 0xFF);
    }
    const std::string large(70000, '\xE0');
    EXPECT_EQ(plain::md5Hex(large), md5Hex(large));
    EXPECT_EQ(plain::sha512Hex(large), sha512Hex(large));
}
