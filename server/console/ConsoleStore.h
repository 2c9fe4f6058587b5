#pragma once
// What the operator's console reads and changes, on the campaign store's own database connection:
// its accounts, sessions, failed logins and audit log (tables of its own), and the campaign's members,
// runs, reports and refusals. Every change is one transaction together with its audit row. A failed
// operation returns nullopt, as the store's do.
#include "server/Store.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace server {

struct Database;

struct OperatorSession {
    std::string name, csrf;
};

struct LoginFailures {
    std::int64_t account = 0, address = 0; // failures since the time asked about
    std::int64_t last = 0;                 // the latest of them, 0 when none
};

struct HourCount {
    std::int64_t hour = 0; // seconds since the epoch / 3600
    std::int64_t plays = 0, reports = 0;
};

struct WeekStats {
    std::int64_t players = 0, plays = 0, accepted = 0;
    std::map<std::string, std::int64_t> refused; // by reason
    std::vector<HourCount> hours;                // only hours with something, in order
};

// One line of a week's ranking as the game shows it, with the score card behind it and what prize
// delivery needs. replayVerdict: the replay check's verdict on the run, once it gives one.
struct RankingRow {
    std::int64_t rank = 0;
    std::string fbid, name, firstname, lastname, phone, team;
    std::int64_t stage1 = 0, stage2 = 0, stage3 = 0, total = 0;
    std::string replayVerdict;
};

struct MemberSummary {
    std::string fbid, name, firstname, lastname, phone;
    std::int64_t playsLeft = 0;
    bool blocked = false;
};

struct ReportRow {
    int stage = 0;
    std::int64_t total = 0, receivedAt = 0;
    std::string replayVerdict; // as on RankingRow
};

struct RunRow {
    std::int64_t id = 0, startedAt = 0;
    std::string week;
    std::int64_t stage1 = 0, stage2 = 0, stage3 = 0;
    std::vector<ReportRow> reports;
};

struct RefusalRow {
    std::string week, reason;
    int stage = 0;
    std::int64_t at = 0;
};

struct MemberDetail {
    bool found = false;
    MemberSummary summary;
    std::string team, email;
    std::int64_t blockedAt = 0;
    std::string blockedBy;
    std::vector<RunRow> runs;         // latest first
    std::vector<RefusalRow> refusals; // latest first
};

struct AuditRow {
    std::int64_t at = 0;
    std::string who, action, detail;
};

class ConsoleStore {
  public:
    // Lays down the console's tables on the store's database; false with why when it cannot.
    static bool prepare(Store& store, std::string& error);
    explicit ConsoleStore(Store& store);

    // --- accounts and sessions ---
    std::optional<bool> saveOperator(const std::string& name, const std::string& passwordHash,
                                     std::int64_t now);
    // The account's hash, "" when there is none.
    std::optional<std::string> operatorHash(const std::string& name);
    std::optional<std::int64_t> operatorCount();
    std::optional<bool> openSession(const std::string& digest, const std::string& name,
                                    const std::string& csrf, std::int64_t now, std::int64_t expiresAt);
    // The session of that digest while it lasts and was used within idle seconds; each use renews it.
    std::optional<std::optional<OperatorSession>> session(const std::string& digest, std::int64_t now,
                                                          std::int64_t idle);
    std::optional<bool> closeSession(const std::string& digest);
    std::optional<bool> recordLoginFailure(const std::string& account, const std::string& address,
                                           std::int64_t now);
    std::optional<LoginFailures> loginFailures(const std::string& account, const std::string& address,
                                               std::int64_t since);
    std::optional<bool> clearLoginFailures(const std::string& account);

    // --- the campaign ---
    std::optional<std::int64_t> saveCampaignSettings(const CampaignSettings& s, const std::string& who,
                                                     std::int64_t now);
    std::optional<WeekStats> weekStats(const std::string& week);
    // The week's ranking from offset, at most limit lines (limit < 0: all), blocked members left out.
    std::optional<std::vector<RankingRow>> weekRanking(const std::string& week, std::int64_t offset,
                                                       std::int64_t limit);
    // Whether any run has a replay verdict yet: the console shows the column only then.
    std::optional<bool> hasReplayVerdicts();

    // --- members ---
    // Members whose Facebook id, name, registered name or phone holds the text, at most limit.
    std::optional<std::vector<MemberSummary>> searchMembers(const std::string& text, std::int64_t limit);
    std::optional<MemberDetail> memberDetail(const std::string& fbid);
    // false when there is no such member.
    std::optional<bool> grantPlays(const std::string& fbid, std::int64_t plays, const std::string& who,
                                   std::int64_t now);
    std::optional<bool> setBlocked(const std::string& fbid, bool blocked, const std::string& who,
                                   std::int64_t now);

    // --- the audit log ---
    std::optional<bool> audit(const std::string& who, const std::string& action, const std::string& detail,
                              std::int64_t now);
    std::optional<std::vector<AuditRow>> auditLog(std::int64_t limit);

    std::string lastError();

  private:
    Database& db_;
};

} // namespace server
