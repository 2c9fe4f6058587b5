#pragma once
// multipart/form-data, the one way a browser form sends a file without a script.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct FormPart {
    std::string name, filename, contentType, body;
};

// The parts of a body sent with that Content-Type; nullopt for anything that is not a whole, well
// framed multipart body (no boundary, a part without a name, no closing delimiter, over 16 parts).
std::optional<std::vector<FormPart>> parseMultipart(std::string_view body, std::string_view contentType);

} // namespace server
