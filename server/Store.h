#pragma once
// The campaign's state in SQLite or PostgreSQL: members, registrations, clubs chosen, plays left,
// invitations, friends' requests, runs with their tickets and reports, and each member's best run of a week.
// Every operation is one transaction and either happens whole or not at all, also when several
// servers share one PostgreSQL database; it returns once its work is committed. Callable from any
// number of threads at once. A failed operation (disk full, corrupt file, lost database) returns
// nullopt.
#include "server/Campaign.h"
#include "server/Replay.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace server {

struct Database;
class PgLoopReads;

struct Profile {
    std::string name, first_name, last_name, username, birthday, gender, email, format_json;
};

struct MemberState {
    bool known = false;
    bool registered = false;
    std::int64_t playsLeft = 0;
    std::string team; // empty until a club is chosen
};

enum class TeamChoice { Stored, Kept, Refused };
enum class TicketOutcome { Granted, NotRegistered, NoPlaysLeft, NotEarned };
// Replayed: this member already had a report with this sault and detail hash accepted (in any stage
// or run). Expired: the report came more than TICKET_LIFETIME seconds after its ticket. Blocked: an
// operator stopped the member; nothing of theirs is deleted, their reports just stop counting.
enum class ReportOutcome { Accepted, NoTicket, Replayed, Expired, Blocked };

// What tells one signed report from another: the signature covers no member, stage or ticket.
struct ReportSignature {
    std::string sault, detailhash;
};

struct FriendRequestOutcome {
    bool fresh = false;       // the request id was not seen before
    std::int64_t granted = 0; // plays given to its sender
};

struct RankLine {
    std::string fbid, name;
    std::int64_t rank = 0, points = 0;
};

struct RankingPage {
    std::int64_t participants = 0, pages = 1;
    std::optional<RankLine> mine;
    std::vector<RankLine> lines;
};

struct ScoreCard {
    bool found = false;
    std::int64_t stage1 = 0, stage2 = 0, stage3 = 0, total = 0;
    std::string team;
};

// A stage's replay as it is kept beside its report.
struct ReplayRecord {
    std::string seed, changesHex, area, build;
};
// Stored: it is the report's replay now (waiting to be played, or judged mismatched at once).
// Waiting: kept behind the report's replay still to be judged; played if that one is mismatched.
// NoReport: no accepted report of this member and stage has that sault and detail hash.
// Verified: the report's replay is verified, which is final. Duplicate: the report had this very
// replay. NoBetter: it would be judged mismatched without playing (another seed than the ticket's,
// another build) and the report has a replay already. TriesUsed: MAX_REPLAY_TRIES replays of the
// report were played or wait.
enum class ReplayOutcome { Stored, Waiting, NoReport, Verified, Duplicate, NoBetter, TriesUsed };
// Replays of one report that the worker plays at most. The game posts one; the rest are for a
// replay that someone else posted first, so a few cost the worker a few stages' time and no more.
inline constexpr std::int64_t MAX_REPLAY_TRIES = 3;

// A replay waiting to be played, with the report it is judged against.
struct PendingReplay {
    std::int64_t reportId = 0;
    int stage = 0;
    ReplayRecord replay;
    std::string detail;
    std::int64_t total = 0;
};

// A report with what its replay made of it: missing (no replay), pending, verified or mismatched
// (with why and the first step of play where they part).
struct ReportVerdictLine {
    bool found = false;
    std::int64_t reportId = 0;
    std::string week;
    int stage = 0;
    std::int64_t total = 0, receivedAt = 0;
    Verdict verdict = Verdict::Missing;
    std::string reason;
    std::int64_t firstTick = -1, checkedAt = 0;
};

// A replay claimed this long ago and never judged belongs to a worker that is gone.
inline constexpr std::int64_t REPLAY_CLAIM_SECONDS = 60;

// Stage scores that earn the next stage's ticket (the game's LEVEL1 and LEVEL2).
inline constexpr std::int64_t STAGE_THRESHOLD[3] = {2000, 3000, 0};
inline constexpr int RANKING_PAGE_SIZE = 5;
// A ticket answers one stage (30 s) and the report that follows it, with a minute to spare for a
// slow network; by the server's clock alone, since a phone's clock may be off by minutes.
inline constexpr std::int64_t TICKET_LIFETIME = 30 + 60;

// What the operators set over the campaign file, kept in the database so every server sharing it
// sees the same campaign; revision 0 when they never changed anything. weeks is a JSON list of
// {"id_week", "name_week"}.
struct CampaignSettings {
    std::int64_t revision = 0;
    bool active = true;
    std::int64_t version = 1;
    std::string current_week, weeks;
};

// Refused reports kept for the operators' counts; older ones go first.
inline constexpr std::int64_t REFUSALS_KEPT = 100000;

class Store {
  public:
    // path: an SQLite file, created if missing (":memory:" keeps everything in memory), or a
    // postgresql:// URL of a database the server may create tables in. connections: PostgreSQL
    // connections at most (one per transaction under way); on SQLite, the read connections (up to 8).
    static std::unique_ptr<Store> open(const std::string& path, std::string& error, int connections = 16);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // New members start with initialPlays plays (the campaign's plays per member).
    std::optional<MemberState> member(const std::string& fbid);
    // member() on a loop's own PostgreSQL connection, its statement the first of loopStatements():
    // done runs on the loop with the member, or with nullopt, why, and whether the database was away.
    // false, and done never runs, when the connection cannot take the read now.
    using MemberRead = std::function<void(std::optional<MemberState>, const std::string& why, bool away)>;
    static bool member(PgLoopReads& reads, const std::string& fbid, MemberRead done);
    // The statements a loop's own connection prepares for these reads and campaignSettings's.
    static std::vector<std::string> loopStatements();
    // true when this is the first profile the member sends.
    std::optional<bool> recordProfile(const std::string& fbid, const Profile& p, std::int64_t now,
                                      std::int64_t initialPlays);
    std::optional<bool> registerMember(const std::string& fbid, const std::string& firstname,
                                       const std::string& lastname, const std::string& phone,
                                       std::int64_t now, std::int64_t initialPlays);
    // A club, once chosen, stays the member's club.
    std::optional<TeamChoice> chooseTeam(const std::string& fbid, const std::string& team, std::int64_t now,
                                         std::int64_t initialPlays);
    // Records the friends a member invited; returns the plays granted: perFriend for each friend not
    // invited by this member before, while the member's invitation plays stay within cap.
    std::optional<std::int64_t> recordInvitations(const std::string& fbid,
                                                  const std::vector<std::string>& friends, std::int64_t now,
                                                  std::int64_t initialPlays, std::int64_t perFriend,
                                                  std::int64_t cap);
    // Records a request id reported by its recipient; the first report of an id grants the sender
    // credit plays, while the sender's invitation plays stay within cap. A repeat grants nothing.
    std::optional<FriendRequestOutcome> recordFriendRequest(const std::string& requestId,
                                                            const std::string& sender,
                                                            const std::string& recipient, std::int64_t now,
                                                            std::int64_t credit = 0, std::int64_t cap = 0,
                                                            std::int64_t initialPlays = 0);
    // Stage 1 starts a run in the week and uses a play; stages 2 and 3 continue the member's latest
    // run, only when its last accepted report earned exactly that stage. Any open ticket is closed.
    // A granted ticket keeps seed (when given) for the replay of its stage.
    std::optional<TicketOutcome> openTicket(const std::string& fbid, int stage, const std::string& week,
                                            std::int64_t now, const std::string& seed = {});
    // Stores a verified stage score on the member's open ticket of that stage and closes it, unless
    // its signature was accepted for this member before or the ticket was opened more than
    // TICKET_LIFETIME seconds before now; a refused report stores nothing.
    std::optional<ReportOutcome> acceptReport(const std::string& fbid, int stage, std::int64_t total,
                                              const std::string& detail, const ReportSignature& signature,
                                              std::int64_t now);
    // counts: Verified leaves out every report whose replay did not reproduce it (or has none yet).
    std::optional<RankingPage> ranking(const std::string& week, std::int64_t page, const std::string& fbid,
                                       RankingCounts counts = RankingCounts::All);

    // Keeps a replay of a member's accepted report of this stage, found by its signature. One stands
    // per report: a replay whose seed is not the one its ticket gave, or that was recorded by another
    // build than thisBuild, is judged mismatched at once and stands only where none did; any other
    // is played, in its order, until one is verified or MAX_REPLAY_TRIES were played.
    std::optional<ReplayOutcome> storeReplay(const std::string& fbid, int stage,
                                             const ReportSignature& signature, const ReplayRecord& replay,
                                             const std::string& thisBuild, std::int64_t now);
    // Takes the waiting replay whose run stands highest (the top of each week's ranking first), or one
    // whose claim has lapsed; none when nothing waits. Several servers never take the same one.
    std::optional<std::optional<PendingReplay>> claimReplay(std::int64_t now);
    // The verdict of a claimed replay; a replay judged already keeps its verdict. A mismatched one
    // gives its place to the next replay waiting for the report, if any.
    std::optional<bool> recordVerdict(std::int64_t reportId, const ReplayJudgement& judgement,
                                      std::int64_t now);
    // For the operator: one report's verdict, by the member and the report's signature, and every
    // report of a member with its verdict, newest first.
    std::optional<ReportVerdictLine> reportVerdict(const std::string& fbid, const ReportSignature& signature);
    std::optional<std::vector<ReportVerdictLine>> memberVerdicts(const std::string& fbid);
    std::optional<ScoreCard> scoreCard(const std::string& fbid, const std::string& week);

    // Records why a report was refused (a short reason such as "stale" or "blocked"), keeping the
    // latest REFUSALS_KEPT.
    std::optional<bool> recordRefusal(const std::string& fbid, int stage, const std::string& week,
                                      const std::string& reason, std::int64_t now);
    // One small row: cheap enough to read before every request.
    std::optional<CampaignSettings> campaignSettings();
    // The same on a loop's own connection, as member() above; nullopt when it could not be read.
    using SettingsRead = std::function<void(std::optional<CampaignSettings>)>;
    static bool campaignSettings(PgLoopReads& reads, SettingsRead done);

    // The store's own database, for the operator's console, which reads and changes these tables in
    // transactions of its own.
    Database& database();

    // Why this thread's last failed operation failed, for the log.
    std::string lastError();
    // true when it failed because the database was unavailable (restarting, unreachable, taking no
    // writes, disk full): the request may come again later.
    static bool lastFailedUnavailable();

  private:
    struct Impl;
    explicit Store(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace server
