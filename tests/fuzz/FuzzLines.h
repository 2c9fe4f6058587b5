#pragma once
// Fuzz inputs made of lines: each call takes the next line off the front (without its newline).
#include <cstddef>
#include <string_view>

namespace fuzzing {

inline std::string_view line(std::string_view& rest) {
    std::size_t nl = rest.find('\n');
    std::string_view l = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return l;
}

} // namespace fuzzing
