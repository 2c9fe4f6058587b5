#include "app/format_num.h"

#include <cmath>
#include <cstdio>

namespace app {

namespace {

// A number as text the way the game writes numbers: whole numbers without a fraction,
// others with up to 14 significant digits.
std::string numberText(double v) {
    char buf[64];
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else
        std::snprintf(buf, sizeof buf, "%.14g", v);
    return buf;
}

} // namespace

double round(double x, int places) {
    double m = std::pow(10.0, places);
    return std::floor(x * m + 0.5) / m;
}

std::string comma_value(const std::string& text) {
    std::string s = text;
    const size_t digitsFrom = (!s.empty() && s[0] == '-') ? 1 : 0;
    size_t end = digitsFrom;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9')
        ++end;
    // Insert from the right end of the leading run: the same as repeating "x,yyy" until stable.
    for (long pos = static_cast<long>(end) - 3; pos > static_cast<long>(digitsFrom); pos -= 3)
        s.insert(static_cast<size_t>(pos), ",");
    return s;
}

std::string comma_value(double value) {
    return comma_value(numberText(value));
}

std::string format_num(double amount, int decimals, const std::string& prefix, const std::string& negative) {
    if (!std::isfinite(amount)) amount = 0;
    if (decimals < 0) decimals = 0;
    const double whole = std::floor(std::fabs(round(amount, decimals)));
    const double fraction = round(std::fabs(amount) - whole, decimals);
    std::string t = comma_value(whole);
    if (decimals > 0) {
        // Fixed notation: the fraction's digits already padded to the count (never "1e-05").
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, fraction);
        std::string digits = buf;
        t += "." + (digits.rfind("0.", 0) == 0 ? digits.substr(2)
                                               : std::string(static_cast<size_t>(decimals), '0'));
    }
    t = prefix + t;
    if (amount < 0) return negative == "()" ? "(" + t + ")" : negative + t;
    return t;
}

} // namespace app
