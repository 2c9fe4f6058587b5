#pragma once
// Picture files a hostile or broken server might send, made byte by byte: a whole PNG that
// declares any size, and a real picture cut short.
#include <cstdint>
#include <string>

namespace testing_support {

inline uint32_t crc32(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
    return be32(uint32_t(data.size())) + type + data + be32(crc32(type + data));
}

// A whole, well-formed PNG file declaring w x h pixels of 8-bit RGB, its image data a few bytes
// (a real one of 10000 x 10000 zeros packs into some 290 KB; its header is what matters here).
inline std::string pngDeclaring(uint32_t w, uint32_t h) {
    const std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + pngChunk("IEND", "");
}

} // namespace testing_support
