#include "play/inputLog.h"

#include <algorithm>

namespace play {

std::string encodeChanges(const std::vector<FlipperChange>& changes) {
    std::string out;
    uint32_t last = 0;
    for (const FlipperChange& c : changes) {
        // A tick behind the last one cannot be told in a delta: it goes at the last one's tick.
        const uint64_t delta = c.tick > last ? c.tick - last : 0;
        last = std::max(last, c.tick);
        uint64_t v = delta << 2 | uint64_t(c.right) << 1 | uint64_t(c.down);
        do {
            out += char((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
            v >>= 7;
        } while (v);
    }
    return out;
}

bool decodeChanges(std::string_view bytes, std::vector<FlipperChange>& out, std::string& error) {
    std::vector<FlipperChange> changes;
    uint64_t tick = 0;
    for (size_t i = 0; i < bytes.size();) {
        uint64_t v = 0;
        int shift = 0;
        for (;;) {
            if (i >= bytes.size()) {
                error = "the last change is cut short";
                return false;
            }
            const uint8_t b = uint8_t(bytes[i++]);
            // Five bytes hold 34 bits: a 32-bit delta with its two flags.
            if (shift >= 35 || (shift == 28 && (b & 0x7F) > 0x3F)) {
                error = "a change's number is too large";
                return false;
            }
            v |= uint64_t(b & 0x7F) << shift;
            shift += 7;
            if (!(b & 0x80)) break;
        }
        tick += v >> 2;
        if (tick > UINT32_MAX) {
            error = "a change's tick is past the longest stage";
            return false;
        }
        changes.push_back({uint32_t(tick), bool(v & 2), bool(v & 1)});
    }
    out = std::move(changes);
    return true;
}

} // namespace play
