#pragma once
// SHA-512 as the game's score report uses it: 128 lower-case hexadecimal characters.
#include <string>
#include <string_view>

namespace server {

std::string sha512Hex(std::string_view data);
// Compares two digests without an early exit, so a forger cannot time how much of a guess matched.
bool sameDigest(std::string_view a, std::string_view b);

} // namespace server
