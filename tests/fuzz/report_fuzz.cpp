// libFuzzer target: the development server's check of a signed stage report. The input is
// [flags][offset] total "\n" detail ["\n" detailhash ["\n" sault]]; flag bit 0 signs the sault for
// now + offset - 128 and bit 1 the detail hash, so the fuzzer reaches the detail rules behind the
// signature. An accepted report's total is always what its detail adds up to.
#include "FuzzLines.h"
#include "server/Digest.h"
#include "server/Form.h"
#include "server/ScoreReport.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr const char* KEY = "0123456789abcdef0123456789abcdef";
constexpr std::int64_t NOW = 1700000000;

using fuzzing::line;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static server::SaultWindow window(KEY);
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const std::int64_t offset = static_cast<std::int64_t>(data[1]) - 128;
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string total(line(rest)), detail(line(rest));
    std::string detailhash(line(rest)), sault(line(rest));
    if (flags & 1) sault = server::sha512Hex(std::to_string(NOW + offset) + KEY);
    if (flags & 2) detailhash = server::sha512Hex(detail + sault + KEY);

    server::VerifiedReport verified;
    const auto verdict =
        server::verifyReport({total, detail, detailhash, sault}, KEY, window, NOW, &verified);
    auto points = server::detailPoints(detail);
    if (verdict == server::ReportVerdict::Accepted) {
        if (!points || *points != verified.points || server::parseDecimal(total) != points) std::abort();
        if (verified.signedAt < NOW - server::SAULT_WINDOW || verified.signedAt > NOW + server::SAULT_WINDOW)
            std::abort();
        if ((flags & 1) && verified.signedAt != NOW + offset) std::abort();
    }
    return 0;
}
