#pragma once
// SHA-512 as the game's score report uses it (128 lower-case hexadecimal characters): the game's own
// wrapper, so the server checks exactly what the game signs.
#include "platform/net/Digest.h"

#include <string_view>

namespace server {

using platform::sha512Hex;
// Compares two digests without an early exit, so a forger cannot time how much of a guess matched.
bool sameDigest(std::string_view a, std::string_view b);

} // namespace server
