#pragma once
// Checking the signed stage report of mobilescore.php: the time-bound sault, the digest over the
// detail, and the detail's own story of the stage (when each hit and drop happened) against its total.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

// Points of the six scoring kinds, in the order of the detail's first six lists.
inline constexpr std::int64_t CATEGORY_POINTS[6] = {10, 20, 50, 100, 200, 1000};
inline constexpr int MAXTIME = 30;
// A sault is good for this many seconds either side of the server's clock.
inline constexpr std::int64_t SAULT_WINDOW = 300;

// The points the detail text accounts for, or nullopt when it is not exactly nine elements (eight
// lists of integers, then an integer), has a time stamp outside 1..30 or a list that goes up, has
// counters that differ from the list lengths, or a consistency value other than 0.
std::optional<std::int64_t> detailPoints(std::string_view detail);

// The saults of every second in [now - 300, now + 300], kept as the clock moves so a check costs a
// lookup rather than 601 digests. Safe from any thread.
class SaultWindow {
  public:
    explicit SaultWindow(std::string key) : key_(std::move(key)) {}
    // The second the sault was made in, when it lies within the window around now.
    std::optional<std::int64_t> signedAt(std::string_view sault, std::int64_t now);
    bool matches(std::string_view sault, std::int64_t now) { return signedAt(sault, now).has_value(); }

  private:
    void slide(std::int64_t now);
    void add(std::int64_t t);
    void remove(std::int64_t t);

    std::string key_;
    std::mutex mutex_;
    bool filled_ = false;
    std::int64_t lo_ = 0, hi_ = -1;
    std::unordered_map<std::int64_t, std::string> byTime_;
    std::unordered_map<std::string, std::int64_t> bySault_;
};

enum class ReportVerdict { Accepted, BadTotal, BadSault, BadDetailHash, BadDetail };
const char* verdictName(ReportVerdict v);

struct ReportFields {
    std::string_view total, detail, detailhash, sault;
};

// What an accepted report says: its points and the second its sault was made in.
struct VerifiedReport {
    std::int64_t points = 0;
    std::int64_t signedAt = 0;
};

// Everything about a report except whether a ticket is open for it and whether it was seen before.
ReportVerdict verifyReport(const ReportFields& r, std::string_view key, SaultWindow& saults, std::int64_t now,
                           VerifiedReport* verified = nullptr);

} // namespace server
