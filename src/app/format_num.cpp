#include "app/format_num.h"

#include <cmath>
#include <cstdio>

namespace app {

namespace {

// Adding the half to a value that is already whole can round it up by one once it is past the
// type's last fractional bit (2^52 + 1 became 2^52 + 2), so whole values are left as they are.
template <class T> T halfUp(T x, int places) {
    const T m = std::pow(T(10), T(places));
    const T scaled = x * m;
    if (std::floor(scaled) == scaled) return scaled / m;
    return std::floor(scaled + T(0.5)) / m;
}

} // namespace

double round(double x, int places) {
    return halfUp(x, places);
}

std::string numberText(Number v) {
    const bool whole = std::isfinite(v) && v == std::floor(v);
    const char* form = whole ? "%.0Lf" : "%.14Lg";
    const int n = std::snprintf(nullptr, 0, form, v);
    if (n <= 0) return "0";
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, form, v);
    return out;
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

std::string comma_value(Number value) {
    return comma_value(numberText(value));
}

std::string format_num(Number amount, int decimals, const std::string& prefix, const std::string& negative) {
    if (!std::isfinite(amount)) amount = 0;
    if (decimals < 0) decimals = 0;
    const Number whole = std::floor(std::fabs(halfUp(amount, decimals)));
    const Number fraction = halfUp(std::fabs(amount) - whole, decimals);
    std::string t = comma_value(whole);
    if (decimals > 0) {
        // Fixed notation: the fraction's digits already padded to the count (never "1e-05").
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*Lf", decimals, fraction);
        std::string digits = buf;
        t += "." + (digits.rfind("0.", 0) == 0 ? digits.substr(2)
                                               : std::string(static_cast<size_t>(decimals), '0'));
    }
    t = prefix + t;
    if (amount < 0) return negative == "()" ? "(" + t + ")" : negative + t;
    return t;
}

} // namespace app
