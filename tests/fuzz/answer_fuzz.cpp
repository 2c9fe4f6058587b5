// libFuzzer target: the answer parser every campaign and Graph answer goes through. Whatever the
// bytes, it never crashes or throws, its repair always yields valid UTF-8 and is idempotent, and a
// document it accepts survives being written out and read back.
#include "platform/net/Http.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string repaired = platform::repairUtf8(text);
    if (platform::repairUtf8(repaired) != repaired) std::abort(); // valid UTF-8 comes back unchanged
    auto j = platform::parseJson(text);
    if (!j) return 0;
    // The accepted document is within the guard, so writing it out recurses safely.
    const std::string out = j->dump();
    auto again = platform::parseJson(out);
    if (!again || *again != *j) std::abort();
    return 0;
}
