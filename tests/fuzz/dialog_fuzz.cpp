// libFuzzer target: the dialog's result text as the listener receives it from any browser (or
// anything else that reaches its port). Whatever the bytes, decoding never crashes, and every id it
// reports is a non-empty run without the separators it was cut at.
#include "app/dialogResult.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = app::invitation::decode(text);
    if (decoded.size() > text.size()) std::abort(); // decoding only ever shortens
    for (const std::string& id : app::invitation::requestIds(text)) {
        if (id.empty()) std::abort();
        for (char c : id)
            if (c == '=' || c == '&' || c == '?' || c == ' ' || c == '\n' || c == '\r' || c == '\t')
                std::abort();
    }
    return 0;
}
