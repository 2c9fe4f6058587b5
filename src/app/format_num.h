#pragma once
// Number helpers that turn scores and counts into display text.
#include <string>

namespace app {

// A number read from an answer or shown: long double, so a count sent as a long digit string keeps
// every digit up to 2^64 (a double stops at 2^53).
using Number = long double;

// Half up: floor(x * 10^places + 0.5) / 10^places, so 2.5 gives 3 and -2.5 gives -2.
double round(double x, int places = 0);
// A number as the game writes it: a whole number in full, however large (never "1e+15"), others
// with up to 14 significant digits.
std::string numberText(Number value);
// "," between each group of three digits of the leading whole part ("-1234.5" -> "-1,234.5").
std::string comma_value(const std::string& text);
std::string comma_value(Number value);
// Display text of an amount; every caller in the game passes decimals 0. A value that is not a
// number (NaN, infinity) shows as 0.
std::string format_num(Number amount, int decimals = 2, const std::string& prefix = "",
                       const std::string& negative = "-");

} // namespace app
