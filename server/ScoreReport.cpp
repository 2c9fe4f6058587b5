/*
 * Decides whether a stage report holds together and how many points it is worth. The checks run in
 * turn: the total parses, the sault belongs to a second near the server's clock, the digest covers
 * detail, sault and key, and the points counted from the detail equal the total. The saults come
 * from a sliding table shared between threads under a mutex. The detail goes through a small
 * strict parser, so points are counted only from text of the exact shape.
 */
#include "server/ScoreReport.h"

#include "server/Digest.h"
#include "server/Form.h"

#include <vector>

namespace server {

namespace {

// A strict reader for the one shape a detail may have. Hand-written so that floats, booleans,
// strings, leading zeros and deep nesting are refused outright instead of coerced.
class DetailReader {
  public:
    explicit DetailReader(std::string_view s) : s_(s) {}

    // Eight lists, each followed by a comma, then the integer, the closing bracket and nothing but
    // white space. On failure lists may hold the part already read, so use it only when this
    // returns true.
    bool read(std::vector<std::vector<std::int64_t>>& lists, std::int64_t& last) {
        if (!expect('[')) return false;
        for (int i = 0; i < 8; ++i) {
            std::vector<std::int64_t> list;
            if (!readList(list) || !expect(',')) return false;
            lists.push_back(std::move(list));
        }
        if (!readInteger(last) || !expect(']')) return false;
        skipSpace();
        return pos_ == s_.size();
    }

  private:
    void skipSpace() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool expect(char c) {
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool peek(char c) {
        skipSpace();
        return pos_ < s_.size() && s_[pos_] == c;
    }
    bool readInteger(std::int64_t& out) {
        skipSpace();
        bool negative = pos_ < s_.size() && s_[pos_] == '-';
        if (negative) ++pos_;
        std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9')
            ++pos_;
        // The sign is left out of the parsed range and the bound is on the magnitude, so
        // -1000000000 to 1000000000 passes.
        auto v = parseDecimal(s_.substr(start, pos_ - start));
        if (!v || *v > 1000000000) return false;
        out = negative ? -*v : *v;
        return true;
    }
    bool readList(std::vector<std::int64_t>& list) {
        if (!expect('[')) return false;
        if (peek(']')) return expect(']');
        for (;;) {
            std::int64_t v;
            if (!readInteger(v)) return false;
            list.push_back(v);
            if (peek(']')) return expect(']');
            if (!expect(',')) return false;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Stamps count down from MAXTIME to 1 and may repeat: 30, 12, 12, 3 passes, while 3, 12 does not.
// An empty list passes.
bool stampsValid(const std::vector<std::int64_t>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] < 1 || list[i] > MAXTIME) return false;
        if (i > 0 && list[i] > list[i - 1]) return false;
    }
    return true;
}

bool isLowerHex128(std::string_view s) {
    if (s.size() != 128) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace

std::optional<std::int64_t> detailPoints(std::string_view detail) {
    std::vector<std::vector<std::int64_t>> lists;
    std::int64_t consistency = -1;
    if (!DetailReader(detail).read(lists, consistency)) return std::nullopt;
    // Lists 1-6: the scoring kinds; 7: their counters; 8: the drops; then the consistency value.
    const auto& counters = lists[6];
    if (counters.size() != 6 || consistency != 0 || !stampsValid(lists[7])) return std::nullopt;
    std::int64_t points = 0;
    for (int k = 0; k < 6; ++k) {
        if (!stampsValid(lists[k]) || counters[k] != static_cast<std::int64_t>(lists[k].size()))
            return std::nullopt;
        // Two stamps in the first list and one in the sixth give 2 * 10 + 1 * 1000 = 1020.
        points += static_cast<std::int64_t>(lists[k].size()) * CATEGORY_POINTS[k];
    }
    return points;
}

// The table is moved to now under the lock and before the lookup, so a sault that has left the
// window is not found.
std::optional<std::int64_t> SaultWindow::signedAt(std::string_view sault, std::int64_t now) {
    std::lock_guard lock(mutex_);
    slide(now);
    auto it = bySault_.find(std::string(sault));
    if (it == bySault_.end()) return std::nullopt;
    return it->second;
}

// Moves both maps to the window around now, computing digests only for seconds not yet held. When
// now goes from 1000 to 1002, it drops 700 and 701 and adds 1301 and 1302. On the first call, or
// when the new range does not overlap the old, everything is built anew. A clock that steps back
// is served by the mirrored loops. The caller holds the mutex.
void SaultWindow::slide(std::int64_t now) {
    const std::int64_t lo = now - SAULT_WINDOW, hi = now + SAULT_WINDOW;
    if (!filled_ || lo > hi_ || hi < lo_) {
        byTime_.clear();
        bySault_.clear();
        for (std::int64_t t = lo; t <= hi; ++t)
            add(t);
    } else {
        for (std::int64_t t = lo_; t < lo; ++t)
            remove(t);
        for (std::int64_t t = hi_; t > hi; --t)
            remove(t);
        for (std::int64_t t = lo; t < lo_; ++t)
            add(t);
        for (std::int64_t t = hi_ + 1; t <= hi; ++t)
            add(t);
    }
    lo_ = lo;
    hi_ = hi;
    filled_ = true;
}

void SaultWindow::add(std::int64_t t) {
    std::string s = sha512Hex(std::to_string(t) + key_);
    // The two maps mirror each other, which remove relies on; s is copied here before it is moved
    // below.
    bySault_[s] = t;
    byTime_[t] = std::move(s);
}

void SaultWindow::remove(std::int64_t t) {
    auto it = byTime_.find(t);
    if (it == byTime_.end()) return;
    bySault_.erase(it->second);
    byTime_.erase(it);
}

const char* verdictName(ReportVerdict v) {
    switch (v) {
    case ReportVerdict::Accepted:
        return "accepted";
    case ReportVerdict::BadTotal:
        return "total";
    case ReportVerdict::BadSault:
        return "sault";
    case ReportVerdict::BadDetailHash:
        return "detailhash";
    case ReportVerdict::BadDetail:
        return "detail";
    }
    return "?";
}

ReportVerdict verifyReport(const ReportFields& r, std::string_view key, SaultWindow& saults, std::int64_t now,
                           VerifiedReport* verified) {
    auto total = parseDecimal(r.total);
    if (!total) return ReportVerdict::BadTotal;
    std::optional<std::int64_t> signedAt;
    if (isLowerHex128(r.sault)) signedAt = saults.signedAt(r.sault, now);
    if (!signedAt) return ReportVerdict::BadSault;
    std::string signedText;
    signedText.reserve(r.detail.size() + r.sault.size() + key.size());
    signedText.append(r.detail).append(r.sault).append(key);
    if (!isLowerHex128(r.detailhash) || !sameDigest(sha512Hex(signedText), r.detailhash))
        return ReportVerdict::BadDetailHash;
    auto p = detailPoints(r.detail);
    if (!p) return ReportVerdict::BadDetail;
    // BadTotal therefore has two causes: a total that does not parse, or one the detail does not
    // add up to.
    if (*p != *total) return ReportVerdict::BadTotal;
    if (verified) *verified = {*p, *signedAt};
    return ReportVerdict::Accepted;
}

} // namespace server
