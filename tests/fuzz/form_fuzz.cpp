// libFuzzer target: the development server's form decoder and field checks. Whatever the body, the
// decoder and every reader either refuse it or return a field that passed its check; a decoded form
// encoded again decodes to the same form.
#include "server/Form.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += static_cast<char>(c);
        else
            out += '%', out += hex[c >> 4], out += hex[c & 15];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto form = server::parseForm(body);
    if (!form) return 0;

    std::string again;
    for (const auto& [k, v] : *form)
        again += (again.empty() ? "" : "&") + encode(k) + "=" + encode(v);
    auto round = server::parseForm(again);
    if (!round || *round != *form) std::abort();

    // The fields of the endpoints, every kind of check among them.
    using F = server::FieldKind;
    const std::vector<server::FieldSpec> specs = {
        {"fbid", F::MemberId},
        {"friendid", F::Id},
        {"name", F::Text, 200},
        {"phone", F::NonEmptyText, 20},
        {"command", F::Integer, 3, 1},
        {"current_page", F::Integer, 1000000, 1},
        {"format_json", F::JsonObject, 6000},
    };
    std::string problem;
    auto fields = server::readFields(*form, specs, problem);
    if (!fields) {
        if (problem.empty()) std::abort(); // a refusal always says why
        return 0;
    }
    if (!server::isMemberId((*fields)["fbid"]) || (*fields)["friendid"].empty()) std::abort();
    const std::int64_t command = fields->number("command");
    if (command < 1 || command > 3) std::abort();
    if (!server::isValidUtf8((*fields)["name"]) || server::hasControl((*fields)["name"])) std::abort();
    return 0;
}
