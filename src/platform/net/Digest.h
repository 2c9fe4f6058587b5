#pragma once
// Message digests as lower-case hexadecimal text.
#include <string>
#include <string_view>

namespace platform {

std::string md5Hex(std::string_view data);
std::string sha512Hex(std::string_view data);

} // namespace platform
