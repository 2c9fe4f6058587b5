#pragma once
// Number helpers that turn scores and counts into display text.
#include <string>

namespace app {

// Half up: floor(x * 10^places + 0.5) / 10^places, so 2.5 gives 3 and -2.5 gives -2.
double round(double x, int places = 0);
// "," between each group of three digits of the leading whole part ("-1234.5" -> "-1,234.5").
std::string comma_value(const std::string& text);
std::string comma_value(double value);
// Display text of an amount; every caller in the game passes decimals 0. A value that is not a
// number (NaN, infinity) shows as 0.
std::string format_num(double amount, int decimals = 2, const std::string& prefix = "",
                       const std::string& negative = "-");

} // namespace app
