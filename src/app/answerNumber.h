#pragma once
// How every number of every campaign answer is read: JSON numbers, and the texts a PHP server makes
// of decimal columns and sums.
#include "app/format_num.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace app::campaign {

// A JSON number, or a text a person reads as a number (white space around it, a sign, "," between
// groups of three digits, decimals, an exponent, any number of digits). nullopt for anything else,
// and for a size no JSON number can have.
std::optional<Number> readNumber(const nlohmann::json& v);
// readNumber, or 0.
Number numberOf(const nlohmann::json& v);
// A count (pages, players): numberOf rounded half up, clamped to 0 .. INT_MAX.
int countOf(const nlohmann::json& v);

} // namespace app::campaign
