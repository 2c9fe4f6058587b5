/*
 * Computes MD5 and SHA-512 without a library. run() feeds the whole blocks straight from the
 * caller's memory to the digest's block(), then the one or two blocks that padded() builds from
 * the remainder; the public functions write the final state out as bytes and hexOf() spells them.
 * Both algorithms share that path and differ in block size, length field and byte order, which are
 * passed as arguments and must match the struct. A digest object is good for one message, since
 * nothing resets its state.
 */
#include "platform/net/DigestPlain.h"

#include <cstdint>
#include <cstring>

// Both after their RFCs (1321 and 6234): the message padded with 0x80, zeros and its length in
// bits, then the blocks compressed in turn.
namespace platform::plain {

namespace {

std::string hexOf(const unsigned char* bytes, size_t n) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = hex[bytes[i] >> 4];
        s[2 * i + 1] = hex[bytes[i] & 15];
    }
    return s;
}

// The message's last blocks: the tail that did not fill a block, 0x80, zeros, and the bit length
// in lenBytes bytes, little- or big-endian.
std::string padded(std::string_view data, size_t block, size_t lenBytes, bool bigEndian) {
    const size_t tail = data.size() % block;
    std::string out(data.substr(data.size() - tail));
    out += '\x80';
    // Stops where the length field exactly completes a block. With 64-byte blocks and an 8-byte
    // length, a tail of 3 grows to 56 and makes one block; a tail of 60 is already past 56 with
    // its 0x80, so it runs on to 120 and makes two.
    while (out.size() % block != block - lenBytes)
        out += '\0';
    // Counts the message itself, without the padding, and wraps modulo 2^64.
    const uint64_t bits = uint64_t(data.size()) * 8;
    std::string len(lenBytes, '\0');
    // The count fills 8 bytes. In SHA-512's 16-byte big-endian field they land at indexes 15 down
    // to 8, and the upper half keeps its zeros.
    for (size_t i = 0; i < 8; ++i) {
        const char b = static_cast<char>((bits >> (8 * i)) & 0xFF);
        len[bigEndian ? lenBytes - 1 - i : i] = b;
    }
    return out + len;
}

// n must lie in 1..31: at 0 the right shift would be by the full 32 bits, which is undefined. The
// counts in R run from 4 to 23.
uint32_t rotl32(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
// Likewise n must lie in 1..63; the amounts used below run from 1 to 61.
uint64_t rotr64(uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// h carries the result from block to block, so the blocks must come in message order.
struct Md5 {
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

    void block(const unsigned char* p) {
        static constexpr uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static constexpr int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t m[16];
        // Words are little-endian: bytes 01 02 03 04 become 0x04030201. Each byte is widened to
        // uint32_t first, since a plain byte would be promoted to int and a shift by 24 could
        // reach its sign bit.
        for (int i = 0; i < 16; ++i)
            m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                   uint32_t(p[4 * i + 3]) << 24;
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            // Four rounds of 16 steps, each with its own mixing function f and its own order g of
            // reading the message words. Every round reads each word once: the second starts at
            // words 1, 6, 11, the third at 5, 8, 11 and the fourth at 0, 7, 14.
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // Worked out before the shuffle below, which overwrites the a and b it reads. Unsigned
            // arithmetic gives the wrap modulo 2^32 that the algorithm needs.
            const uint32_t next = b + rotl32(a + f + K[i] + m[g], R[i]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        // The block's outcome is added to the state it started from, not put in its place.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
};

// The same scheme as Md5 with eight 64-bit words, 128-byte blocks and 80 steps.
struct Sha512 {
    uint64_t h[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                     0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

    void block(const unsigned char* p) {
        static constexpr uint64_t K[80] = {
            0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
            0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
            0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
            0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
            0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
            0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
            0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
            0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
            0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
            0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
            0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
            0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
            0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
            0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
            0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
            0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
            0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
            0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
            0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
            0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};
        uint64_t w[80];
        // Words are big-endian here: each byte pushes the earlier ones up by 8 bits, so the first
        // ends on top. The word is zeroed first because the array starts uninitialised.
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            for (int k = 0; k < 8; ++k)
                w[i] = (w[i] << 8) | p[8 * i + k];
        }
        // Stretches the 16 message words to 80. It has to run upwards, as each word draws on
        // earlier ones: w[16] comes from w[0], w[1], w[9] and w[14].
        for (int i = 16; i < 80; ++i) {
            const uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
            const uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 80; ++i) {
            // t1 and t2 are both taken from the old eight values, before any of them moves.
            const uint64_t t1 =
                hh + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
            const uint64_t t2 =
                (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            // Needs the old d, so it must come before d takes c's value.
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Listed in the order of h, so that each working value is added to the word it was loaded
        // from.
        const uint64_t v[8] = {a, b, c, d, e, f, g, hh};
        for (int i = 0; i < 8; ++i)
            h[i] += v[i];
    }
};

template <class Digest>
void run(Digest& d, std::string_view data, size_t block, size_t lenBytes, bool bigEndian) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // Whole blocks only. With 128-byte blocks, 200 bytes give one block here and leave a tail of
    // 72 to padded().
    for (size_t i = 0; i + block <= data.size(); i += block)
        d.block(p + i);
    const std::string last = padded(data, block, lenBytes, bigEndian);
    // Runs at least once even for an empty message, whose single block is 0x80, zeros and a zero
    // length.
    for (size_t i = 0; i < last.size(); i += block)
        d.block(reinterpret_cast<const unsigned char*>(last.data()) + i);
}

} // namespace

std::string md5Hex(std::string_view data) {
    Md5 d;
    run(d, data, 64, 8, false);
    unsigned char out[16];
    // The state goes out low byte first, the order in which block() read its words.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            out[4 * i + k] = static_cast<unsigned char>(d.h[i] >> (8 * k));
    return hexOf(out, sizeof out);
}

std::string sha512Hex(std::string_view data) {
    Sha512 d;
    run(d, data, 128, 16, true);
    unsigned char out[64];
    // High byte first: the shift falls from 56 to 0 within each word.
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 8; ++k)
            out[8 * i + k] = static_cast<unsigned char>(d.h[i] >> (56 - 8 * k));
    return hexOf(out, sizeof out);
}

} // namespace platform::plain
