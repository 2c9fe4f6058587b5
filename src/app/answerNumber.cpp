#include "app/answerNumber.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace app::campaign {

using nlohmann::json;

namespace {

constexpr const char* SPACE = " \t\n\r\f\v";

bool digitAt(std::string_view s, size_t i) {
    return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// A text as a person reads a number: "1,234.5", " -0.4 ", "1e3", "+12", a count of any length. The
// separators must group by three ("1,23" is no number: it could be meant as 1.23). Hex, "inf" and
// "nan", which strtod would also take, are not numbers to a person.
std::optional<Number> numberFromText(std::string_view raw) {
    const size_t first = raw.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view s = raw.substr(first, raw.find_last_not_of(SPACE) - first + 1);
    size_t i = 0;
    const bool negative = s[0] == '-';
    if (s[0] == '-' || s[0] == '+') ++i;
    std::string plain; // what strtold reads: no sign, no separators
    size_t lead = 0;
    for (; digitAt(s, i); ++i, ++lead)
        plain += s[i];
    if (i < s.size() && s[i] == ',') {
        if (lead == 0 || lead > 3) return std::nullopt;
        for (; i < s.size() && s[i] == ','; i += 4) {
            if (!digitAt(s, i + 1) || !digitAt(s, i + 2) || !digitAt(s, i + 3) || digitAt(s, i + 4))
                return std::nullopt;
            plain.append(s.substr(i + 1, 3));
        }
    }
    bool anyDigit = lead > 0;
    if (i < s.size() && s[i] == '.') {
        plain += s[i++];
        for (; digitAt(s, i); ++i, anyDigit = true)
            plain += s[i];
    }
    if (!anyDigit) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        plain += s[i++];
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
        if (!digitAt(s, i)) return std::nullopt;
        for (; digitAt(s, i); ++i)
            plain += s[i];
    }
    if (i != s.size()) return std::nullopt;
    // strtold rather than from_chars, which not every standard library has for floating point yet;
    // `plain` holds nothing else it would read differently.
    const char* end = plain.data() + plain.size();
    char* stop = nullptr;
    errno = 0;
    const Number value = std::strtold(plain.c_str(), &stop);
    // Out of range either way (ERANGE), or past what a JSON number can hold: not a number we show.
    if (errno == ERANGE || stop != end || !(value <= Number(DBL_MAX))) return std::nullopt;
    return negative ? -value : value;
}

} // namespace

std::optional<Number> readNumber(const json& v) {
    if (v.is_number_unsigned()) return Number(v.get<unsigned long long>());
    if (v.is_number_integer()) return Number(v.get<long long>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    if (!v.is_string()) return std::nullopt;
    return numberFromText(v.get_ref<const std::string&>());
}

Number numberOf(const json& v) {
    return readNumber(v).value_or(0);
}

int countOf(const json& v) {
    const Number n = std::floor(numberOf(v) + Number(0.5));
    if (!(n > 0)) return 0;
    return n >= Number(INT_MAX) ? INT_MAX : int(n);
}

} // namespace app::campaign
