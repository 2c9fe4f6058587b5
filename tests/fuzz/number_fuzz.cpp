// libFuzzer target: the reading of numbers in campaign answers, which any text a server sends
// reaches. Whatever the bytes, it never crashes; a text it takes is a finite number within a JSON
// number's range that shows without an exponent, reads the same with white space around it, and
// gives a count in range; a text it refuses counts as none.
#include "app/answerNumber.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json value = text;
    const auto n = app::campaign::readNumber(value);
    const int count = app::campaign::countOf(value);
    if (count < 0) std::abort();
    if (!n) {
        if (count != 0 || app::campaign::numberOf(value) != 0) std::abort();
        return 0;
    }
    if (!std::isfinite(*n) || std::fabs(*n) > app::Number(DBL_MAX)) std::abort();
    if (app::format_num(*n, 0).find_first_not_of("-0123456789,") != std::string::npos) std::abort();
    if (app::campaign::readNumber(nlohmann::json(" " + text + "\t")) != n) std::abort();
    return 0;
}
