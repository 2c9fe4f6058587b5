// The text work of Http that needs no transport: form encoding, UTF-8 repair and the guarded JSON
// reader every answer goes through. Shared by the libcurl client and the browser's.
#include "platform/net/Http.h"

#include <string>
#include <string_view>

namespace platform {

std::string percentEncode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is ill-formed; `consumed` is then
// the length of its maximal ill-formed subpart (at least 1), which becomes one U+FFFD.
size_t utf8Sequence(std::string_view text, size_t i, size_t& consumed) {
    const auto b = static_cast<unsigned char>(text[i]);
    consumed = 1;
    if (b < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte (overlongs, surrogates, > U+10FFFF)
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if (i + k >= text.size()) return 0;
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
        consumed = k + 1;
    }
    return n;
}

bool validUtf8(std::string_view text) {
    size_t consumed;
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8Sequence(text, i, consumed);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

} // namespace

std::string repairUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t consumed;
    for (size_t i = 0; i < text.size();) {
        if (size_t n = utf8Sequence(text, i, consumed)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += consumed;
        }
    }
    return out;
}

std::optional<nlohmann::json> parseJson(std::string_view input, int maxDepth) {
    // A server that sends one week name in another encoding still means its `status`: the bad bytes
    // become U+FFFD instead of costing the whole answer.
    std::string repaired;
    std::string_view text = input;
    if (!validUtf8(input)) {
        repaired = repairUtf8(input);
        text = repaired;
    }
    // Pre-scan the brackets outside strings, so a deep document is refused before any of it is
    // built. For any text that parses, this depth is exactly the document's nesting depth.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return std::nullopt;
        } else if (c == ']' || c == '}') {
            if (--depth < 0) return std::nullopt;
        }
    }
    try {
        // The lexer refuses stray bytes outside strings (a U+FFFD there included).
        nlohmann::json j = nlohmann::json::parse(text.data(), text.data() + text.size(), nullptr, false);
        if (j.is_discarded()) return std::nullopt;
        return j;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace platform
