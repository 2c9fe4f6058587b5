/*
 * Turns a URL-encoded request body into checked fields. parseForm splits the body and decodes it
 * into a map, and readFields passes that map to a FormReader. The reader's constructor checks
 * encoding and control characters across the whole form, and its getters then check the listed
 * fields one at a time. A failed getter returns a placeholder such as 0 or "", so results count
 * only once ok() has been asked, which readFields does before it gives out a Fields.
 */
#include "server/Form.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace server {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decodeComponent(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both hex digits must lie inside s: "%41" has i + 2 = 2 below size 3 and gives 4 * 16
            // + 1 = 65, "A", while "%4" is refused.
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Bracket depth outside strings; the parser below never sees a document deeper than this.
bool shallowJson(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            // Bracket kinds are not matched here. A stray closer can take depth below zero, but
            // the parser stops with an error at that same closer.
            --depth;
        }
    }
    return true;
}

bool stringsClean(const nlohmann::json& j) {
    if (j.is_string()) return !hasControl(j.get_ref<const std::string&>());
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it)
            if (hasControl(it.key()) || !stringsClean(it.value())) return false;
    } else if (j.is_array()) {
        for (const auto& e : j)
            if (!stringsClean(e)) return false;
    }
    return true;
}

} // namespace

std::optional<Form> parseForm(std::string_view body) {
    Form form;
    // An empty body is a form without fields; the loop would see one empty segment and refuse it.
    if (body.empty()) return form;
    std::size_t start = 0;
    // "<=" lets a trailing "&" show up as an empty last segment. "a=1&" has size 4 and comes back
    // with start = 4, so it is refused; "a=1" leaves start = 4 past size 3 and ends.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view pair = body.substr(start, end - start);
        std::size_t eq = pair.find('=');
        if (pair.empty() || eq == std::string_view::npos || eq == 0) return std::nullopt;
        auto key = decodeComponent(pair.substr(0, eq));
        // Only the first "=" splits, so "a=b=c" gives the value "b=c".
        auto value = decodeComponent(pair.substr(eq + 1));
        if (!key || !value || key->empty()) return std::nullopt;
        // emplace never overwrites, so its false marks a repeat. Keys are compared after decoding:
        // "a=1&%61=2" repeats "a".
        if (!form.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
        start = end + 1;
    }
    return form;
}

// Reads a lead byte, then n continuation bytes of six bits each. C3 A9 starts with cp = 3 and
// becomes 3 * 64 + 41 = 233, U+00E9.
bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + n, so a sequence cut off by the end of the text
        // is refused before it is read.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // minimum is indexed by n; C0 AF decodes to 0x2F, below the 0x80 that two bytes must
        // reach.
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// C0, DEL and C1 (U+0080-U+009F, written C2 80-C2 9F in UTF-8): none of them is text a person
// typed, and C1's CSI drives terminals reading the log.
bool hasControl(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Tab and line breaks count too, so a text field cannot span lines.
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(s[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

bool hasSqlMeta(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F || c == '\'' || c == '"' || c == ';' || c == '\\' || c == '`') return true;
        if (i + 1 < s.size()) {
            char n = s[i + 1];
            if ((c == '-' && n == '-') || (c == '/' && n == '*') || (c == '*' && n == '/')) return true;
        }
    }
    return false;
}

std::optional<std::int64_t> parseDecimal(std::string_view s) {
    // Eighteen digits stay below 10^18, which fits an int64_t, so the sum below cannot overflow.
    if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool isMemberId(std::string_view s) {
    if (s.size() > 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
              c == '.' || c == '-'))
            return false;
    // The characters allowed above leave only "--" for this to catch: "a-b" passes, "a--b" does
    // not.
    return !hasSqlMeta(s);
}

// Covers fields no getter will ask for as well. form_ is a reference, so the form must outlive the
// reader.
FormReader::FormReader(const Form& form, std::string_view jsonKey) : form_(form) {
    for (const auto& [key, value] : form_) {
        if (!isValidUtf8(key) || hasSqlMeta(key)) {
            // The key itself failed the check, so a fixed label goes into the problem instead of
            // its text.
            fail("(a key)", "not clean text");
        } else if (!isValidUtf8(value)) {
            fail(key, "not UTF-8");
        } else if (key != jsonKey && hasControl(value)) {
            fail(key, "control characters");
        }
    }
}

const std::string* FormReader::find(std::string_view key) {
    auto it = form_.find(key);
    if (it == form_.end()) {
        fail(key, "missing");
        return nullptr;
    }
    return &it->second;
}

void FormReader::fail(std::string_view key, std::string_view why) {
    // Later failures leave the first problem in place.
    if (ok_) problem_ = std::string(key) + ": " + std::string(why);
    ok_ = false;
}

std::string FormReader::memberId(std::string_view key, bool allowEmpty) {
    const std::string* v = find(key);
    if (!v) return {};
    if (!isMemberId(*v) || (!allowEmpty && v->empty())) {
        fail(key, "not a member id");
        return {};
    }
    return *v;
}

std::string FormReader::text(std::string_view key, std::size_t maxBytes, bool allowEmpty) {
    const std::string* v = find(key);
    if (!v) return {};
    if (v->size() > maxBytes || (!allowEmpty && v->empty())) {
        fail(key, "bad length");
        return {};
    }
    return *v;
}

std::int64_t FormReader::integer(std::string_view key, std::int64_t min, std::int64_t max) {
    const std::string* v = find(key);
    if (!v) return 0;
    auto n = parseDecimal(*v);
    // parseDecimal takes no sign, so a negative min admits nothing more than 0 does.
    if (!n || *n < min || *n > max) {
        fail(key, "not a number in range");
        return 0;
    }
    return *n;
}

int FormReader::deviceCode(std::string_view key) {
    const std::string* v = find(key);
    if (!v) return 0;
    if (*v != "11" && *v != "22" && *v != "33") {
        fail(key, "not 11, 22 or 33");
        return 0;
    }
    return std::stoi(*v);
}

std::string FormReader::jsonObjectText(std::string_view key, std::size_t maxBytes) {
    const std::string* v = find(key);
    if (!v) return {};
    if (v->empty()) return {};
    // Both limits come before parsing, so an oversized or deeply nested text never becomes a tree.
    if (v->size() > maxBytes || !shallowJson(*v, 16)) {
        fail(key, "JSON too large or deep");
        return {};
    }
    // The false turns exceptions off; a syntax error comes back as a discarded value.
    nlohmann::json j = nlohmann::json::parse(*v, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !stringsClean(j)) {
        fail(key, "not a clean JSON object");
        return {};
    }
    // The text goes back as sent, not rewritten from the tree, so spacing and key order survive.
    return *v;
}

const std::string& Fields::operator[](std::string_view key) const {
    // Static, so the reference returned for an absent key stays valid after the call.
    static const std::string none;
    auto it = values_.find(key);
    return it == values_.end() ? none : it->second;
}

std::int64_t Fields::number(std::string_view key) const {
    return parseDecimal((*this)[key]).value_or(0);
}

std::optional<Fields> readFields(const Form& form, const std::vector<FieldSpec>& specs,
                                 std::string& problem) {
    // The JSON key must be known before the reader is built, since the constructor does the
    // control character check.
    std::string_view jsonKey;
    for (const FieldSpec& s : specs)
        if (s.kind == FieldKind::JsonObject) jsonKey = s.key;
    FormReader f(form, jsonKey);
    Fields out;
    for (const FieldSpec& s : specs) {
        std::string value;
        switch (s.kind) {
        case FieldKind::MemberId:
        case FieldKind::Id:
            value = f.memberId(s.key, s.kind == FieldKind::MemberId);
            break;
        case FieldKind::Text:
        case FieldKind::NonEmptyText:
            // max defaults to 0, so a Text spec that sets none accepts only empty text.
            value = f.text(s.key, static_cast<std::size_t>(s.max), s.kind == FieldKind::Text);
            break;
        case FieldKind::Integer:
            value = std::to_string(f.integer(s.key, s.min, s.max));
            break;
        case FieldKind::Device:
            value = std::to_string(f.deviceCode(s.key));
            break;
        case FieldKind::JsonObject:
            value = f.jsonObjectText(s.key, static_cast<std::size_t>(s.max));
            break;
        }
        // emplace keeps the first value of a key, so a spec named "device" would win over the one
        // added after the loop.
        out.values_.emplace(std::string(s.key), std::move(value));
    }
    out.values_.emplace("device", std::to_string(f.deviceCode()));
    if (!f.ok()) {
        problem = f.problem();
        return std::nullopt;
    }
    return out;
}

} // namespace server
