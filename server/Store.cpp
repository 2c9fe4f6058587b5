/*
 * Keeps the campaign's members, runs, tickets, reports, rankings and replay verdicts in SQL, on
 * SQLite or PostgreSQL. Play moves through the tables in one direction: a ticket opens a stage of
 * a run, a signed report closes the ticket and updates the week's best score, and a replay posted
 * for that report waits for the worker's verdict. Each operation runs inside one transaction or
 * single read, and an empty outer optional means the database failed, while refusals are ordinary
 * outcomes. Operations that decide from a member's rows first make sure of the order by locking
 * that member.
 */
#include "server/Store.h"

#include "server/Database.h"
#include "server/PgAsyncReads.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace server {

namespace {

// Several rules live in the keys and checks here: plays never fall below zero, a ticket has at
// most one report, a member uses a signature once, a report has one standing replay, and the
// settings are a single row. The partial indexes cover just the open tickets and the pending
// replays, so they stay small as the history grows. Nothing here limits a member to one open
// ticket; openTicket keeps that rule by closing the old ones first.
constexpr Schema SCHEMA{"campaign", 4, R"sql(
CREATE TABLE IF NOT EXISTS members(
    fbid TEXT PRIMARY KEY,
    plays_left INTEGER NOT NULL CHECK (plays_left >= 0),
    invitation_plays INTEGER NOT NULL DEFAULT 0,
    id_team TEXT,
    created_at INTEGER NOT NULL,
    profile_at INTEGER,
    name TEXT NOT NULL DEFAULT '',
    first_name TEXT NOT NULL DEFAULT '',
    last_name TEXT NOT NULL DEFAULT '',
    username TEXT NOT NULL DEFAULT '',
    birthday TEXT NOT NULL DEFAULT '',
    gender TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    format_json TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS registrations(
    fbid TEXT PRIMARY KEY REFERENCES members(fbid),
    firstname TEXT NOT NULL,
    lastname TEXT NOT NULL,
    phone TEXT NOT NULL,
    registered_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS invitations(
    fbid TEXT NOT NULL REFERENCES members(fbid),
    friendid TEXT NOT NULL,
    invited_at INTEGER NOT NULL,
    PRIMARY KEY (fbid, friendid)
);
CREATE TABLE IF NOT EXISTS friend_requests(
    request_id TEXT PRIMARY KEY,
    sender TEXT NOT NULL,
    recipient TEXT NOT NULL,
    received_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS runs(
    id {id},
    fbid TEXT NOT NULL REFERENCES members(fbid),
    week TEXT NOT NULL,
    stage1 INTEGER NOT NULL DEFAULT 0,
    stage2 INTEGER NOT NULL DEFAULT 0,
    stage3 INTEGER NOT NULL DEFAULT 0,
    earned_stage INTEGER NOT NULL DEFAULT 0,
    started_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS runs_by_member ON runs(fbid, id);
CREATE TABLE IF NOT EXISTS tickets(
    id {id},
    run_id INTEGER NOT NULL REFERENCES runs(id),
    stage INTEGER NOT NULL CHECK (stage BETWEEN 1 AND 3),
    opened_at INTEGER NOT NULL,
    closed_at INTEGER
);
CREATE INDEX IF NOT EXISTS tickets_open ON tickets(run_id) WHERE closed_at IS NULL;
CREATE TABLE IF NOT EXISTS reports(
    id {id},
    ticket_id INTEGER NOT NULL UNIQUE REFERENCES tickets(id),
    total INTEGER NOT NULL,
    detail TEXT NOT NULL,
    received_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS report_signatures(
    fbid TEXT NOT NULL REFERENCES members(fbid),
    sault TEXT NOT NULL,
    detailhash TEXT NOT NULL,
    report_id INTEGER NOT NULL REFERENCES reports(id),
    PRIMARY KEY (fbid, sault, detailhash)
);
CREATE TABLE IF NOT EXISTS week_scores(
    fbid TEXT NOT NULL REFERENCES members(fbid),
    week TEXT NOT NULL,
    run_id INTEGER NOT NULL REFERENCES runs(id),
    total INTEGER NOT NULL,
    stage1 INTEGER NOT NULL,
    stage2 INTEGER NOT NULL,
    stage3 INTEGER NOT NULL,
    achieved_seq INTEGER NOT NULL,
    PRIMARY KEY (fbid, week)
);
CREATE INDEX IF NOT EXISTS week_scores_order ON week_scores(week, total DESC, achieved_seq);
CREATE TABLE IF NOT EXISTS blocked_members(
    fbid TEXT PRIMARY KEY,
    blocked_at INTEGER NOT NULL,
    blocked_by TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS report_refusals(
    id {id},
    fbid TEXT NOT NULL,
    week TEXT NOT NULL,
    stage INTEGER NOT NULL,
    reason TEXT NOT NULL,
    refused_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS report_refusals_by_week ON report_refusals(week, reason);
CREATE INDEX IF NOT EXISTS report_refusals_by_member ON report_refusals(fbid, id);
CREATE TABLE IF NOT EXISTS campaign_settings(
    id INTEGER PRIMARY KEY CHECK (id = 1),
    revision INTEGER NOT NULL,
    active INTEGER NOT NULL,
    version INTEGER NOT NULL,
    current_week TEXT NOT NULL,
    weeks TEXT NOT NULL,
    changed_at INTEGER NOT NULL,
    changed_by TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS ticket_seeds(
    ticket_id INTEGER PRIMARY KEY REFERENCES tickets(id),
    seed TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS stage_replays(
    report_id INTEGER PRIMARY KEY REFERENCES reports(id),
    seed TEXT NOT NULL,
    changes TEXT NOT NULL,
    area TEXT NOT NULL,
    build TEXT NOT NULL,
    received_at INTEGER NOT NULL,
    verdict TEXT NOT NULL CHECK (verdict IN ('pending', 'verified', 'mismatched')),
    reason TEXT NOT NULL DEFAULT '',
    first_tick INTEGER,
    claimed_at INTEGER,
    checked_at INTEGER
);
CREATE INDEX IF NOT EXISTS stage_replays_waiting ON stage_replays(report_id) WHERE verdict = 'pending';
CREATE TABLE IF NOT EXISTS replay_tries(
    report_id INTEGER NOT NULL REFERENCES reports(id),
    attempt INTEGER NOT NULL,
    seed TEXT NOT NULL,
    changes TEXT NOT NULL,
    area TEXT NOT NULL,
    build TEXT NOT NULL,
    received_at INTEGER NOT NULL,
    waiting INTEGER NOT NULL,
    PRIMARY KEY (report_id, attempt)
);
)sql"};

} // namespace

// Every operation that reads a member's rows and then writes them locks the member first: the
// operations on one member then run one after another on every server, and each statement after the
// lock sees what the one before it committed. The tables' keys and the guarded updates hold the same
// rules a second time, so a lock forgotten fails a request instead of breaking a rule.
struct Store::Impl : Database {
    // The replay the worker plays next for the report, in place of a mismatched one (replacing) or
    // as its first.
    void standReplay(std::int64_t report, const ReplayRecord& r, std::int64_t now, bool replacing) {
        // Both texts number their parameters alike, so one chain of binds serves either. Replacing
        // must also clear claimed_at: the row still carries the claim of the replay just judged,
        // and the new one would otherwise wait until that claim ran out. A first_tick of -1 and a
        // checked_at of 0 mean not judged yet. The insert fails on the primary key if a replay
        // already stands, so replacing has to be right.
        Query q =
            query(replacing ? "UPDATE stage_replays SET seed = ?2, changes = ?3, area = ?4, build = ?5, "
                              "received_at = ?6, verdict = 'pending', reason = '', first_tick = -1, "
                              "claimed_at = NULL, checked_at = 0 WHERE report_id = ?1"
                            : "INSERT INTO stage_replays(report_id, seed, changes, area, build, received_at, "
                              "verdict, reason, first_tick, checked_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', '', -1, 0)");
        q.bind(1, report).bind(2, r.seed).bind(3, r.changesHex).bind(4, r.area).bind(5, r.build).bind(6, now);
        q.run();
    }

    // Creates the member with the starting plays, or leaves an existing one untouched, plays
    // included. It comes before lockMember, because a row lock needs a row to hold, and before
    // inserts into tables that reference members.
    void ensureMember(const std::string& fbid, std::int64_t now, std::int64_t initialPlays) {
        query("INSERT INTO members(fbid, plays_left, created_at) VALUES (?1, ?2, ?3) ON CONFLICT(fbid) DO "
              "NOTHING")
            .bind(1, fbid)
            .bind(2, initialPlays)
            .bind(3, now)
            .send();
    }

    // Sent, not waited for: it goes out with the statement that reads the member's state.
    void lockMember(const std::string& fbid) {
        // SQLite lets in one writer at a time, so there the row lock is left out.
        if (dialect() == Dialect::Postgres)
            locking("SELECT 1 FROM members WHERE fbid = ?1").bind(1, fbid).send();
    }

    // The member's runs first, then their open tickets. PostgreSQL's planner may turn a join or an
    // IN around and walk every open ticket of the campaign, when its statistics were taken while few
    // were open (the start of a week: a few milliseconds a request, growing with the players); an
    // array of the member's runs it cannot.
    const char* memberFirst(const char* sqlite, const char* postgres) const {
        // Both texts must mean the same and take the same parameters, since the caller binds
        // without knowing which was picked. A change to one has to be made in the other.
        return dialect() == Dialect::Postgres ? postgres : sqlite;
    }

    // Closes the open tickets of all the member's runs, not just the latest. Callers run it before
    // inserting a new ticket; the other way round, the new one would be closed too.
    void closeOpenTickets(const std::string& fbid, std::int64_t now) {
        query(memberFirst("UPDATE tickets SET closed_at = ?2 WHERE closed_at IS NULL AND run_id IN "
                          "(SELECT id FROM runs WHERE fbid = ?1)",
                          "UPDATE tickets SET closed_at = ?2 WHERE closed_at IS NULL AND run_id = ANY (ARRAY("
                          "SELECT id FROM runs WHERE fbid = ?1))"))
            .bind(1, fbid)
            .bind(2, now)
            .send();
    }

    // Adds plays earned by inviting friends, as many as the member's cap on them still allows.
    std::int64_t grantInvitationPlays(const std::string& fbid, std::int64_t plays, std::int64_t cap) {
        // Stays 0 for a member without a row; the update below would then touch nothing, so
        // callers run ensureMember first. They also hold the member's lock, without which two
        // grants could both read the same count and together pass the cap.
        std::int64_t already = 0;
        {
            Query q = query("SELECT invitation_plays FROM members WHERE fbid = ?1");
            q.bind(1, fbid);
            if (q.step()) already = q.integer(0);
        }
        // With a cap of 10 and 8 already granted, 5 plays become 2. The inner max keeps the upper
        // bound at 0 when the cap was lowered beneath what the member already has, since
        // std::clamp needs a lower bound no greater than its upper one.
        std::int64_t grant = std::clamp<std::int64_t>(plays, 0, std::max<std::int64_t>(0, cap - already));
        if (grant > 0)
            query("UPDATE members SET plays_left = plays_left + ?2, invitation_plays = "
                  "invitation_plays + ?2 "
                  "WHERE fbid = ?1")
                .bind(1, fbid)
                .bind(2, grant)
                .send();
        // The caller gets the plays really added, which may be fewer than were earned, or 0.
        return grant;
    }
};

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;

// Returns nullptr with the reason in error when the database cannot be opened or its schema set
// up. The constructor is called with new because it is not open to std::make_unique.
std::unique_ptr<Store> Store::open(const std::string& path, std::string& error, int connections) {
    auto impl = std::make_unique<Impl>();
    // WAL lets readers (the server's own, sqlite3 on the command line, a test) look while the server
    // writes.
    DatabaseOptions options;
    options.connections = connections;
    // Between one and eight readers whatever is asked for: 0 gives 1, 5 gives 5 and 20 gives 8.
    // The connections option itself is passed on as given.
    options.readers = std::clamp(connections, 1, 8);
    if (!impl->open(path, SCHEMA, true, error, options)) return nullptr;
    return std::unique_ptr<Store>(new Store(std::move(impl)));
}

std::string Store::lastError() {
    return Database::lastError();
}

bool Store::lastFailedUnavailable() {
    return Database::lastFailedUnavailable();
}

namespace {

// One statement, a snapshot of its own: the handler's read and the loop's are the same text.
constexpr const char* MEMBER_SQL = "SELECT plays_left, COALESCE(id_team, ''), "
                                   "EXISTS (SELECT 1 FROM registrations r WHERE r.fbid = m.fbid) "
                                   "FROM members m WHERE fbid = ?1";
// The column order is shared by two readers, the blocking campaignSettings and the one on the
// loop, which both pick values by position. Reordering the columns means changing both.
constexpr const char* SETTINGS_SQL =
    "SELECT revision, active, version, current_week, weeks FROM campaign_settings WHERE id = 1";

} // namespace

// Someone without a row is an answer, not a failure: the state comes back with known left unset.
// The optional is empty only when the read itself failed.
std::optional<MemberState> Store::member(const std::string& fbid) {
    return impl_->readOne([&] {
        MemberState m;
        Query q = impl_->query(MEMBER_SQL);
        q.bind(1, fbid);
        if (q.step()) {
            m.known = true;
            m.playsLeft = q.integer(0);
            // The query turns a missing team into empty text, so a member who has not chosen yet
            // reads as an empty string.
            m.team = q.text(1);
            m.registered = q.integer(2) != 0;
        }
        return m;
    });
}

// The position in this list is the number the loop reads pass to reads.read: 0 for the member, 1
// for the settings. A new statement belongs at the end, or those numbers have to change with it.
std::vector<std::string> Store::loopStatements() {
    return {MEMBER_SQL, SETTINGS_SQL};
}

// The same read as the blocking member, answered later through done. fbid is handed over as the
// statement's parameter, and done moves into the callback, so it has to own whatever it needs when
// the answer arrives.
bool Store::member(PgLoopReads& reads, const std::string& fbid, MemberRead done) {
    return reads.read(0, {fbid}, [done = std::move(done)](const PgReadAnswer& a) {
        // On failure done gets no state, the error text and whether the database was unavailable;
        // this is kept apart from an answer without rows, which is an unknown member.
        if (!a.ok()) return done(std::nullopt, a.error(), a.unavailable());
        MemberState m;
        if (a.rows() > 0) {
            m.known = true;
            m.playsLeft = a.integer(0, 0);
            m.team = a.text(0, 1);
            m.registered = a.integer(0, 2) != 0;
        }
        done(m, {}, false);
    });
}

bool Store::campaignSettings(PgLoopReads& reads, SettingsRead done) {
    return reads.read(1, {}, [done = std::move(done)](const PgReadAnswer& a) {
        // Here a failure carries no text: done just receives nullopt. An answer without a row
        // passes on default settings instead.
        if (!a.ok()) return done(std::nullopt);
        CampaignSettings s;
        if (a.rows() > 0)
            s = {a.integer(0, 0), a.integer(0, 1) != 0, a.integer(0, 2), a.text(0, 3), a.text(0, 4)};
        done(s);
    });
}

// Stores the latest profile and tells whether it was the member's first. Every profile column is
// overwritten, so a field that arrives empty empties the stored one; only profile_at keeps its
// first value.
std::optional<bool> Store::recordProfile(const std::string& fbid, const Profile& p, std::int64_t now,
                                         std::int64_t initialPlays) {
    return impl_->transact(true, [&] {
        impl_->ensureMember(fbid, now, initialPlays);
        impl_->lockMember(fbid);
        // Read before the update, which fills profile_at and would make every profile look like a
        // repeat. The lock keeps two first profiles posted together from both being told they are
        // first.
        bool first;
        {
            Query q = impl_->query("SELECT profile_at IS NULL FROM members WHERE fbid = ?1");
            q.bind(1, fbid);
            first = q.step() && q.integer(0) != 0;
        }
        impl_
            ->query("UPDATE members SET name = ?2, first_name = ?3, last_name = ?4, username = ?5, birthday "
                    "= ?6, "
                    "gender = ?7, email = ?8, format_json = ?9, profile_at = COALESCE(profile_at, ?10) "
                    "WHERE fbid = ?1")
            .bind(1, fbid)
            .bind(2, p.name)
            .bind(3, p.first_name)
            .bind(4, p.last_name)
            .bind(5, p.username)
            .bind(6, p.birthday)
            .bind(7, p.gender)
            .bind(8, p.email)
            .bind(9, p.format_json)
            .bind(10, now)
            .send();
        return first;
    });
}

// Nothing is read before writing here, so no member lock is taken; the upsert on fbid settles two
// registrations arriving together. The result is true whenever the transaction succeeds, for a new
// registration and a correction alike.
std::optional<bool> Store::registerMember(const std::string& fbid, const std::string& firstname,
                                          const std::string& lastname, const std::string& phone,
                                          std::int64_t now, std::int64_t initialPlays) {
    return impl_->transact(true, [&] {
        // The registration references members, so the member's row has to exist before it.
        impl_->ensureMember(fbid, now, initialPlays);
        // Registering again corrects the details; the first registration time stays.
        impl_
            ->query("INSERT INTO registrations(fbid, firstname, lastname, phone, registered_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(fbid) DO UPDATE SET "
                    "firstname = excluded.firstname, lastname = excluded.lastname, phone = excluded.phone")
            .bind(1, fbid)
            .bind(2, firstname)
            .bind(3, lastname)
            .bind(4, phone)
            .bind(5, now)
            .send();
        return true;
    });
}

// A team is chosen once. Asking for the same team again gives Kept, asking for another gives
// Refused, and only a member without a team gets Stored.
std::optional<TeamChoice> Store::chooseTeam(const std::string& fbid, const std::string& team,
                                            std::int64_t now, std::int64_t initialPlays) {
    return impl_->transact(true, [&] {
        impl_->ensureMember(fbid, now, initialPlays);
        impl_->lockMember(fbid);
        std::string current;
        {
            Query q = impl_->query("SELECT COALESCE(id_team, '') FROM members WHERE fbid = ?1");
            q.bind(1, fbid);
            if (q.step()) current = q.text(0);
        }
        if (current == team) return TeamChoice::Kept;
        if (!current.empty()) return TeamChoice::Refused;
        // The condition on id_team repeats the check above inside the write, so a team set in
        // between is not overwritten. It uses run, not send, because the row count is read next.
        impl_->query("UPDATE members SET id_team = ?2 WHERE fbid = ?1 AND id_team IS NULL")
            .bind(1, fbid)
            .bind(2, team)
            .run();
        // No row changed means a team was there after all, which is the same refusal as above.
        return impl_->changes() == 1 ? TeamChoice::Stored : TeamChoice::Refused;
    });
}

// Records who was invited and grants plays for friends not invited before by this member. The
// result is the number of plays granted, after the cap, not the number of new friends.
std::optional<std::int64_t> Store::recordInvitations(const std::string& fbid,
                                                     const std::vector<std::string>& friends,
                                                     std::int64_t now, std::int64_t initialPlays,
                                                     std::int64_t perFriend, std::int64_t cap) {
    return impl_->transact(true, [&] {
        impl_->ensureMember(fbid, now, initialPlays);
        impl_->lockMember(fbid);
        std::int64_t fresh = 0;
        // The set drops names repeated within one request, and inviting oneself is skipped below.
        // For the list A, A, B with B invited last week, only A is new, so fresh ends at 1.
        for (const std::string& f : std::set<std::string>(friends.begin(), friends.end())) {
            if (f == fbid) continue;
            impl_
                ->query("INSERT INTO invitations(fbid, friendid, invited_at) VALUES (?1, ?2, ?3) "
                        "ON CONFLICT DO NOTHING")
                .bind(1, fbid)
                .bind(2, f)
                .bind(3, now)
                .run();
            // Adds 1 for a new row and 0 where the pair was there already. A friend is recorded
            // even when the cap leaves no plays to grant, so the same friend earns nothing later
            // if the cap is raised.
            fresh += impl_->changes();
        }
        // Three new friends at 2 plays each ask for 6; the cap then decides how many of them are
        // added.
        return impl_->grantInvitationPlays(fbid, fresh * perFriend, cap);
    });
}

// Records a friend request by its id and credits the sender once. Seeing the same request again
// changes nothing and reports it as not fresh.
std::optional<FriendRequestOutcome> Store::recordFriendRequest(const std::string& requestId,
                                                               const std::string& sender,
                                                               const std::string& recipient, std::int64_t now,
                                                               std::int64_t credit, std::int64_t cap,
                                                               std::int64_t initialPlays) {
    return impl_->transact(true, [&] {
        impl_
            ->query("INSERT INTO friend_requests(request_id, sender, recipient, received_at) "
                    "VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING")
            .bind(1, requestId)
            .bind(2, sender)
            .bind(3, recipient)
            .bind(4, now)
            .run();
        FriendRequestOutcome out;
        // The insert itself decides who was first: of two deliveries of one request, a single one
        // changes a row. This holds without a lock, because request_id is the primary key.
        out.fresh = impl_->changes() == 1;
        // With a credit of 0 the request is still stored, so it cannot be credited when it arrives
        // again later.
        if (out.fresh && credit > 0) {
            // The sender may not have been seen before. Creating the row first gives the lock and
            // the grant something to work on.
            impl_->ensureMember(sender, now, initialPlays);
            impl_->lockMember(sender);
            out.granted = impl_->grantInvitationPlays(sender, credit, cap);
        }
        return out;
    });
}

// Opens a stage for the member, and with it the only ticket a report can be accepted on. Stage 1
// costs a play and starts a new run; a later stage costs nothing but must have been earned by the
// report before it in the member's latest run of the same week. A run from an earlier week cannot
// be continued.
std::optional<TicketOutcome> Store::openTicket(const std::string& fbid, int stage, const std::string& week,
                                               std::int64_t now, const std::string& seed) {
    return impl_->transact(true, [&] {
        impl_->lockMember(fbid);
        std::int64_t run = 0;
        {
            // One row answers everything: registration, plays left and the newest run. The left
            // join keeps the row when the member has no run yet, with r.id null, so a first stage
            // 1 still gets through.
            Query q = impl_->query(
                "SELECT EXISTS (SELECT 1 FROM registrations g WHERE g.fbid = m.fbid), m.plays_left, r.id, "
                "r.week, r.earned_stage FROM members m LEFT JOIN (SELECT id, fbid, week, earned_stage FROM "
                "runs WHERE fbid = ?1 ORDER BY id DESC LIMIT 1) r ON r.fbid = m.fbid WHERE m.fbid = ?1");
            q.bind(1, fbid);
            // No row means no such member, which counts as not registered as well.
            if (!q.step() || q.integer(0) == 0) return TicketOutcome::NotRegistered;
            if (stage == 1) {
                if (q.integer(1) <= 0) return TicketOutcome::NoPlaysLeft;
            } else {
                // The null test comes first, since the run's other columns mean nothing without a
                // run. If earned_stage is 2, only stage 2 passes; asking for 3 is refused.
                if (q.isNull(2) || q.text(3) != week || q.integer(4) != stage)
                    return TicketOutcome::NotEarned;
                run = q.integer(2);
            }
        }
        if (stage == 1) {
            // Never below zero, whatever read the count before: the row count says whether a play was
            // left to take.
            impl_->query("UPDATE members SET plays_left = plays_left - 1 WHERE fbid = ?1 AND plays_left > 0")
                .bind(1, fbid)
                .run();
            // The check further up gives the early answer; this one guards the write itself.
            // Nothing has been written when it returns, because the update found no row to change.
            if (impl_->changes() != 1) return TicketOutcome::NoPlaysLeft;
            // A stage left unfinished loses its ticket here, so no report for the old run can come
            // in after the new one starts.
            impl_->closeOpenTickets(fbid, now);
            // The stage scores and earned_stage start at 0 by their column defaults.
            impl_->query("INSERT INTO runs(fbid, week, started_at) VALUES (?1, ?2, ?3)")
                .bind(1, fbid)
                .bind(2, week)
                .bind(3, now)
                .send();
            // Finds the run just inserted as the member's highest id, which spares waiting for the
            // id to come back. That is right only while the member is locked, so that no other run
            // of theirs slips in between.
            impl_
                ->query("INSERT INTO tickets(run_id, stage, opened_at) SELECT MAX(id), 1, ?2 FROM runs WHERE "
                        "fbid = ?1")
                .bind(1, fbid)
                .bind(2, now)
                .send();
        } else {
            impl_->closeOpenTickets(fbid, now);
            // Uses up the right to the stage: after stage 2 is opened, a second request for it
            // finds 0 and gets NotEarned. The next report on this run sets it again when its total
            // is high enough.
            impl_->query("UPDATE runs SET earned_stage = 0 WHERE id = ?1").bind(1, run).send();
            impl_->query("INSERT INTO tickets(run_id, stage, opened_at) VALUES (?1, ?2, ?3)")
                .bind(1, run)
                .bind(2, static_cast<std::int64_t>(stage))
                .bind(3, now)
                .send();
        }
        // The ticket just opened is the member's one open ticket.
        if (!seed.empty())
            impl_
                ->query(impl_->memberFirst(
                    "INSERT INTO ticket_seeds(ticket_id, seed) SELECT t.id, ?2 FROM tickets t JOIN runs r ON "
                    "r.id = t.run_id WHERE r.fbid = ?1 AND t.closed_at IS NULL",
                    "INSERT INTO ticket_seeds(ticket_id, seed) SELECT id, ?2 FROM tickets WHERE closed_at IS "
                    "NULL AND run_id = ANY (ARRAY(SELECT id FROM runs WHERE fbid = ?1))"))
                .bind(1, fbid)
                .bind(2, seed)
                .send();
        return TicketOutcome::Granted;
    });
}

// Takes a report whose signature and points were already checked, closes its ticket and carries
// the total into the run and the week's ranking. It all commits together or not at all, so a
// ticket is not used up without its report being stored.
std::optional<ReportOutcome> Store::acceptReport(const std::string& fbid, int stage, std::int64_t total,
                                                 const std::string& detail, const ReportSignature& signature,
                                                 std::int64_t now) {
    return impl_->transact(true, [&] {
        // The lock, the checks and (below) the writes with the commit: two round trips on PostgreSQL.
        impl_->lockMember(fbid);
        std::int64_t ticket = 0, run = 0, openedAt = 0;
        std::string week;
        {
            // The signature covers neither the member, the stage nor the ticket, so a copy of an
            // accepted report is told apart only by what this member already sent; a ticket's short
            // life bounds how long a copy of someone else's fresh report can be waited for.
            Query q = impl_->query(impl_->memberFirst(
                "SELECT EXISTS (SELECT 1 FROM blocked_members WHERE fbid = ?1), EXISTS (SELECT 1 FROM "
                "report_signatures WHERE fbid = ?1 AND sault = ?3 AND detailhash = ?4), t.id, t.run_id, "
                "t.week, t.opened_at FROM (SELECT 1 AS one) o LEFT JOIN (SELECT t.id, t.run_id, r.week, "
                "t.opened_at FROM tickets t JOIN runs r ON r.id = t.run_id WHERE r.fbid = ?1 AND "
                "t.stage = ?2 AND t.closed_at IS NULL ORDER BY t.id DESC LIMIT 1) t ON o.one = 1",
                "SELECT EXISTS (SELECT 1 FROM blocked_members WHERE fbid = ?1), EXISTS (SELECT 1 FROM "
                "report_signatures WHERE fbid = ?1 AND sault = ?3 AND detailhash = ?4), t.id, t.run_id, "
                "t.week, t.opened_at FROM (SELECT 1 AS one) o LEFT JOIN (SELECT t.id, t.run_id, r.week, "
                "t.opened_at FROM tickets t JOIN runs r ON r.id = t.run_id WHERE t.run_id = ANY (ARRAY("
                "SELECT id FROM runs WHERE fbid = ?1)) AND t.stage = ?2 AND t.closed_at IS NULL ORDER BY "
                "t.id DESC LIMIT 1) t ON o.one = 1"));
            q.bind(1, fbid).bind(2, static_cast<std::int64_t>(stage));
            q.bind(3, signature.sault).bind(4, signature.detailhash);
            // The result of step is not tested because the one-row table on the left of the join
            // gives exactly one row, ticket or not; a missing ticket shows as null columns.
            q.step();
            // The order decides which answer a report gets. A blocked member hears only that, and
            // a copy of an accepted report is called Replayed only while another ticket for the
            // stage is open; otherwise it gets NoTicket.
            if (q.integer(0) != 0) return ReportOutcome::Blocked;
            if (q.isNull(2)) return ReportOutcome::NoTicket;
            if (q.integer(1) != 0) return ReportOutcome::Replayed;
            ticket = q.integer(2);
            run = q.integer(3);
            // The week is the one stored with the run when it started, so a report that arrives
            // after the campaign moved on still counts for the week it was played in.
            week = q.text(4);
            openedAt = q.integer(5);
        }
        // A ticket aged exactly TICKET_LIFETIME is still good. An expired one is left as it is,
        // and the next openTicket closes it.
        if (now - openedAt > TICKET_LIFETIME) return ReportOutcome::Expired;
        // One report per ticket and one use of a signature are the tables' keys as well.
        impl_->query("INSERT INTO reports(ticket_id, total, detail, received_at) VALUES (?1, ?2, ?3, ?4)")
            .bind(1, ticket)
            .bind(2, total)
            .bind(3, detail)
            .bind(4, now)
            .send();
        // The report's id is looked up by its ticket, which is unique in reports, so the id need
        // not be fetched back first. If this member already used the signature, the primary key
        // fails the whole transaction, report included.
        impl_
            ->query("INSERT INTO report_signatures(fbid, sault, detailhash, report_id) VALUES (?1, ?2, ?3, "
                    "(SELECT id FROM reports WHERE ticket_id = ?4))")
            .bind(1, fbid)
            .bind(2, signature.sault)
            .bind(3, signature.detailhash)
            .bind(4, ticket)
            .send();
        // From here the ticket no longer matches the closed_at IS NULL test, so a second report
        // for it gets NoTicket.
        impl_->query("UPDATE tickets SET closed_at = ?2 WHERE id = ?1").bind(1, ticket).bind(2, now).send();

        // The stage picks one of three fixed texts because a column name cannot be a bound
        // parameter. The index stays in range: an open ticket was found for this stage, and the
        // table admits only stages 1 to 3.
        static constexpr const char* SET_STAGE[3] = {
            "UPDATE runs SET stage1 = ?2, earned_stage = ?3 WHERE id = ?1",
            "UPDATE runs SET stage2 = ?2, earned_stage = ?3 WHERE id = ?1",
            "UPDATE runs SET stage3 = ?2, earned_stage = ?3 WHERE id = ?1",
        };
        // A stage 1 total that reaches STAGE_THRESHOLD[0] earns 2, and a lower one earns 0, which
        // ends the run. Stage 3 is ruled out before the threshold is read, so only entries 0 and 1
        // are used.
        const std::int64_t earned = stage < 3 && total >= STAGE_THRESHOLD[stage - 1] ? stage + 1 : 0;
        // This goes before the upsert below, which adds up the run's stages from this row. Suppose
        // the best is 500 from run 7: run 9 reaching 500 changes nothing, and run 9 reaching 650
        // takes the row with the new report's id as achieved_seq. A later stage worth 0 points
        // keeps the earlier achieved_seq, so the run does not lose its place in a tie.
        impl_->query(SET_STAGE[stage - 1]).bind(1, run).bind(2, total).bind(3, earned).send();

        // A member's score for the week is the best run: this run replaces the best when it beats it,
        // and the best run itself grows as its later stages come in. A tie keeps the place of the run
        // that made it first.
        impl_
            ->query(
                "INSERT INTO week_scores(fbid, week, run_id, total, stage1, stage2, stage3, achieved_seq) "
                "SELECT ?1, ?2, id, stage1 + stage2 + stage3, stage1, stage2, stage3, (SELECT id FROM "
                "reports WHERE ticket_id = ?4) FROM runs WHERE id = ?3 ON CONFLICT(fbid, week) DO UPDATE "
                "SET run_id = excluded.run_id, total = excluded.total, stage1 = excluded.stage1, "
                "stage2 = excluded.stage2, stage3 = excluded.stage3, achieved_seq = CASE WHEN "
                "excluded.total > week_scores.total THEN excluded.achieved_seq ELSE week_scores.achieved_seq "
                "END WHERE week_scores.run_id = excluded.run_id OR excluded.total > week_scores.total")
            .bind(1, fbid)
            .bind(2, week)
            .bind(3, run)
            .bind(4, ticket)
            .send();
        return ReportOutcome::Accepted;
    });
}

namespace {
// Blocked members leave the ranking (every query below leaves them out); their scores stay.
// The name the ranking shows: the Facebook name, or the registered one when the member never sent a
// profile (the desktop simulator).
constexpr std::string_view RANK_NAME =
    "COALESCE(NULLIF(m.name, ''), TRIM(COALESCE(r.firstname, '') || ' ' || COALESCE(r.lastname, '')))";

// The week's ranking from verified reports alone: each run counts the stages whose replay reproduced
// them, and a member's best such run is the member's line, ties going to the one made first.
const std::string VERIFIED_RANKED =
    "WITH counted AS (SELECT ru.fbid AS fbid, SUM(rep.total) AS total, MAX(rep.id) AS seq FROM runs ru "
    "JOIN tickets t ON t.run_id = ru.id JOIN reports rep ON rep.ticket_id = t.id "
    "JOIN stage_replays sr ON sr.report_id = rep.id AND sr.verdict = 'verified' "
    "WHERE ru.week = ?1 GROUP BY ru.id, ru.fbid), "
    "best AS (SELECT fbid, total, seq, ROW_NUMBER() OVER (PARTITION BY fbid ORDER BY total DESC, seq ASC) "
    "AS n FROM counted), "
    "ranked AS (SELECT fbid, total, ROW_NUMBER() OVER (ORDER BY total DESC, seq ASC) AS place FROM best "
    "WHERE n = 1) ";

// Builds the same page as the ordinary ranking, but from reports rather than from week_scores. A
// run with 300 verified, 400 mismatched and 200 verified counts 500 here, so another run of the
// same member may come out best. All three queries share one ranking text, so the count, the lines
// and the member's own place follow the same rules.
std::optional<RankingPage> verifiedRanking(Database& db, const std::string& week, std::int64_t page,
                                           const std::string& fbid) {
    return db.transact(false, [&] {
        RankingPage out;
        {
            static const std::string sql = VERIFIED_RANKED + "SELECT COUNT(*) FROM ranked";
            Query q = db.query(sql);
            q.bind(1, week);
            q.step();
            out.participants = q.integer(0);
        }
        // Rounds up, and shows one page even when nobody has a score. At 10 lines a page, 20
        // participants make 2 pages and 21 make 3.
        out.pages = std::max<std::int64_t>(1, (out.participants + RANKING_PAGE_SIZE - 1) / RANKING_PAGE_SIZE);
        // Pages are counted from 1, so page 1 starts at offset 0; the caller must not pass a lower
        // one. A page past the end gives no lines but still the count and the member's own line.
        const std::int64_t offset = (page - 1) * RANKING_PAGE_SIZE;
        static const std::string lines =
            VERIFIED_RANKED + "SELECT ranked.fbid, " + std::string(RANK_NAME) +
            ", ranked.total, ranked.place FROM ranked JOIN members m ON m.fbid = "
            "ranked.fbid LEFT JOIN registrations r ON r.fbid = ranked.fbid ";
        {
            // The place is numbered over the whole week before the limit is applied, so the second
            // page carries on where the first stopped.
            static const std::string sql = lines + "ORDER BY ranked.place LIMIT ?2 OFFSET ?3";
            Query q = db.query(sql);
            q.bind(1, week).bind(2, static_cast<std::int64_t>(RANKING_PAGE_SIZE)).bind(3, offset);
            // A rank line takes the place before the total while the query gives the total first,
            // hence column 3 ahead of column 2.
            while (q.step())
                out.lines.push_back({q.text(0), q.text(1), q.integer(3), q.integer(2)});
        }
        {
            static const std::string sql = lines + "WHERE ranked.fbid = ?2";
            Query q = db.query(sql);
            q.bind(1, week).bind(2, fbid);
            // Left empty when the member has no line. It is filled whichever page was asked for,
            // so a member sees their place without paging to it.
            if (q.step()) out.mine = RankLine{q.text(0), q.text(1), q.integer(3), q.integer(2)};
        }
        return out;
    });
}

// A report with its replay's verdict; "missing" where no replay came.
const std::string VERDICT_LINE =
    "SELECT rep.id, ru.week, t.stage, rep.total, rep.received_at, COALESCE(sr.verdict, 'missing'), "
    "COALESCE(sr.reason, ''), COALESCE(sr.first_tick, -1), COALESCE(sr.checked_at, 0) FROM reports rep "
    "JOIN tickets t ON t.id = rep.ticket_id JOIN runs ru ON ru.id = t.run_id "
    "LEFT JOIN stage_replays sr ON sr.report_id = rep.id ";

// Turns the current row of a VERDICT_LINE query into a line, by column position, so the two have
// to change together. The query must already stand on a row. Setting found tells a real line from
// the default one that reportVerdict returns for no match.
ReportVerdictLine verdictLine(const Query& q) {
    ReportVerdictLine l;
    l.found = true;
    l.reportId = q.integer(0);
    l.week = q.text(1);
    l.stage = static_cast<int>(q.integer(2));
    l.total = q.integer(3);
    l.receivedAt = q.integer(4);
    // The query supplies "missing" for a report without a replay, and a text that is no known
    // verdict ends up as Missing too.
    l.verdict = verdictFromText(q.text(5)).value_or(Verdict::Missing);
    l.reason = q.text(6);
    l.firstTick = q.integer(7);
    l.checkedAt = q.integer(8);
    return l;
}
} // namespace

// A page of the week's ranking with the number of participants and the asking member's own line.
// The ordinary ranking reads the best runs that acceptReport keeps up to date; the verified one is
// computed from the reports each time.
std::optional<RankingPage> Store::ranking(const std::string& week, std::int64_t page, const std::string& fbid,
                                          RankingCounts counts) {
    if (counts == RankingCounts::Verified) return verifiedRanking(*impl_, week, page, fbid);
    return impl_->transact(false, [&] {
        RankingPage out;
        {
            // Counts under the same conditions as the lines below, so the number of pages agrees
            // with what they hold.
            Query q = impl_->query("SELECT COUNT(*) FROM week_scores ws WHERE ws.week = ?1 AND NOT EXISTS "
                                   "(SELECT 1 FROM blocked_members b WHERE b.fbid = ws.fbid)");
            q.bind(1, week);
            q.step();
            out.participants = q.integer(0);
        }
        out.pages = std::max<std::int64_t>(1, (out.participants + RANKING_PAGE_SIZE - 1) / RANKING_PAGE_SIZE);
        // As an example, page 3 at 10 lines a page skips the first 20.
        const std::int64_t offset = (page - 1) * RANKING_PAGE_SIZE;
        {
            static const std::string sql =
                "SELECT ws.fbid, " + std::string(RANK_NAME) +
                ", ws.total FROM week_scores ws JOIN members m ON m.fbid = ws.fbid "
                "LEFT JOIN registrations r ON r.fbid = ws.fbid WHERE ws.week = ?1 AND NOT EXISTS "
                "(SELECT 1 FROM blocked_members b WHERE b.fbid = ws.fbid) "
                "ORDER BY ws.total DESC, ws.achieved_seq ASC LIMIT ?2 OFFSET ?3";
            // Equal totals are ordered by achieved_seq, the id of the report that reached the
            // total. Since report ids are unique, the order is complete, and a member does not
            // jump between pages from one request to the next.
            Query q = impl_->query(sql);
            q.bind(1, week).bind(2, static_cast<std::int64_t>(RANKING_PAGE_SIZE)).bind(3, offset);
            // The place comes from the position: with an offset of 20 the first line is 21.
            for (std::int64_t n = 1; q.step(); ++n)
                out.lines.push_back({q.text(0), q.text(1), offset + n, q.integer(2)});
        }
        {
            static const std::string sql =
                "SELECT ws.fbid, " + std::string(RANK_NAME) +
                ", ws.total, 1 + (SELECT COUNT(*) FROM week_scores o WHERE o.week = ws.week AND "
                "(o.total > ws.total OR (o.total = ws.total AND o.achieved_seq < ws.achieved_seq)) AND NOT "
                "EXISTS (SELECT 1 FROM blocked_members b WHERE b.fbid = o.fbid)) "
                "FROM week_scores ws JOIN members m ON m.fbid = ws.fbid "
                "LEFT JOIN registrations r ON r.fbid = ws.fbid WHERE ws.week = ?1 AND ws.fbid = ?2 AND NOT "
                "EXISTS (SELECT 1 FROM blocked_members b WHERE b.fbid = ws.fbid)";
            // The place is one more than the number of members ahead, by the same total and
            // achieved_seq rule as the page's order, so it agrees with the position in the list.
            // With two higher totals and one equal total made earlier, the place is 4.
            Query q = impl_->query(sql);
            q.bind(1, week).bind(2, fbid);
            if (q.step()) out.mine = RankLine{q.text(0), q.text(1), q.integer(3), q.integer(2)};
        }
        return out;
    });
}

// The stages shown are those of the member's best run of the week, not of the latest one, and the
// total is their sum. Without a score for the week the card comes back as constructed, which is
// not a failure.
std::optional<ScoreCard> Store::scoreCard(const std::string& fbid, const std::string& week) {
    return impl_->transact(false, [&] {
        ScoreCard card;
        Query q = impl_->query("SELECT ws.stage1, ws.stage2, ws.stage3, ws.total, COALESCE(m.id_team, '') "
                               "FROM week_scores ws JOIN members m ON m.fbid = ws.fbid "
                               "WHERE ws.fbid = ?1 AND ws.week = ?2");
        q.bind(1, fbid).bind(2, week);
        if (q.step()) card = {true, q.integer(0), q.integer(1), q.integer(2), q.integer(3), q.text(4)};
        return card;
    });
}

// Notes why a report was turned down. The table has no reference to members, so a refusal for an
// unknown member is stored as well.
std::optional<bool> Store::recordRefusal(const std::string& fbid, int stage, const std::string& week,
                                         const std::string& reason, std::int64_t now) {
    return impl_->transact(true, [&] {
        std::int64_t id = 0;
        {
            Query q = impl_->query("INSERT INTO report_refusals(fbid, week, stage, reason, refused_at) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
            q.bind(1, fbid)
                .bind(2, week)
                .bind(3, static_cast<std::int64_t>(stage))
                .bind(4, reason)
                .bind(5, now);
            q.step();
            // The new id is the mark the delete below measures from. If 1000 were kept and this id
            // were 1500, ids up to 500 would go and 501 to 1500 remain. Gaps in the ids can leave
            // fewer rows than that, never more.
            id = q.integer(0);
        }
        // A flood of forged reports costs a bounded table, never the disk.
        impl_->query("DELETE FROM report_refusals WHERE id <= ?1").bind(1, id - REFUSALS_KEPT).run();
        return true;
    });
}

// The blocking twin of the loop's settings read, using the same text. A database where no settings
// were stored yet gives the defaults.
std::optional<CampaignSettings> Store::campaignSettings() {
    return impl_->transact(false, [&] {
        CampaignSettings s;
        Query q = impl_->query(SETTINGS_SQL);
        if (q.step()) s = {q.integer(0), q.integer(1) != 0, q.integer(2), q.text(3), q.text(4)};
        return s;
    });
}

// The reference is to the store's own connection object and is good only as long as the store
// lives.
Database& Store::database() {
    return *impl_;
}

// Attaches a replay to a report the member already sent, found by its signature. It ends in one of
// three ways: turned away without a trace, stored as mismatched at once because playing it would
// prove nothing, or queued for the worker. A queued one becomes the standing replay if none is
// pending, and otherwise waits in replay_tries until recordVerdict brings it forward.
std::optional<ReplayOutcome> Store::storeReplay(const std::string& fbid, int stage,
                                                const ReportSignature& signature, const ReplayRecord& replay,
                                                const std::string& thisBuild, std::int64_t now) {
    return impl_->transact(true, [&] {
        // Posts for one member take turns, so the first replay of a report and a try's number are
        // never taken twice at once.
        impl_->lockMember(fbid);
        std::int64_t report = 0;
        std::string ticketSeed;
        {
            // The member and the stage are part of the search, so a signature sent with another
            // stage finds nothing. A ticket opened without a seed gives empty text, which turns
            // off the seed check below.
            Query q = impl_->query(
                "SELECT rs.report_id, COALESCE(ts.seed, '') FROM report_signatures rs "
                "JOIN reports rep ON rep.id = rs.report_id JOIN tickets t ON t.id = rep.ticket_id "
                "LEFT JOIN ticket_seeds ts ON ts.ticket_id = t.id "
                "WHERE rs.fbid = ?1 AND rs.sault = ?2 AND rs.detailhash = ?3 AND t.stage = ?4");
            q.bind(1, fbid)
                .bind(2, signature.sault)
                .bind(3, signature.detailhash)
                .bind(4, static_cast<std::int64_t>(stage));
            // The report has to be accepted before its replay: a replay that arrives first is
            // answered NoReport and is not kept.
            if (!q.step()) return ReplayOutcome::NoReport;
            report = q.integer(0);
            ticketSeed = q.text(1);
        }
        std::string standing; // the verdict of the replay the report has, "" for none
        {
            // Locked: a verdict being recorded meanwhile either lands first, and is what we see, or
            // waits and then finds the try we queued behind the replay it judged.
            Query q = impl_->locking("SELECT verdict FROM stage_replays WHERE report_id = ?1");
            q.bind(1, report);
            if (q.step()) standing = q.text(0);
        }
        // A verified replay is final: nothing posted later turns the report to mismatched.
        if (standing == "verified") return ReplayOutcome::Verified;
        // Looks at both the standing replay and all the earlier tries, waiting or played, so
        // posting the same replay again does not use up a try. It counts as the same only when all
        // four values are equal.
        for (const char* sql :
             {"SELECT 1 FROM stage_replays WHERE report_id = ?1 AND seed = ?2 AND changes = ?3 "
              "AND area = ?4 AND build = ?5",
              "SELECT 1 FROM replay_tries WHERE report_id = ?1 AND seed = ?2 AND changes = ?3 "
              "AND area = ?4 AND build = ?5"}) {
            Query q = impl_->query(sql);
            q.bind(1, report).bind(2, replay.seed).bind(3, replay.changesHex).bind(4, replay.area);
            q.bind(5, replay.build);
            if (q.step()) return ReplayOutcome::Duplicate;
        }
        // Judged at once where playing could prove nothing: a seed the player chose, or another
        // build's simulation. Such a replay costs the worker nothing and stands only where no other
        // does, so one posted first by anyone who saw the report never decides its verdict.
        std::string reason;
        // The seeds are compared as text, so 7 and 07 would differ. When both reasons apply, the
        // seed is the one given.
        if (!ticketSeed.empty() && ticketSeed != replay.seed) {
            reason = "the seed is not the one its ticket gave";
        } else if (replay.build != thisBuild) {
            reason = "recorded by build " + replay.build + "; this server plays build " + thisBuild;
        }
        if (!reason.empty()) {
            // Any standing replay, pending or mismatched, is kept in favour of one that would not
            // be played.
            if (!standing.empty()) return ReplayOutcome::NoBetter;
            // Stored as already judged, with the time of receipt as checked_at, so the worker
            // never claims it. It gets no row in replay_tries and uses up no try, and a playable
            // replay posted later takes its place.
            Query q = impl_->query(
                "INSERT INTO stage_replays(report_id, seed, changes, area, build, received_at, verdict, "
                "reason, "
                "first_tick, checked_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'mismatched', ?7, 0, ?6)");
            q.bind(1, report).bind(2, replay.seed).bind(3, replay.changesHex).bind(4, replay.area);
            q.bind(5, replay.build).bind(6, now).bind(7, reason);
            q.run();
            return ReplayOutcome::Stored;
        }
        // One that must be played counts as a try; a mismatched one gives way to the next, which
        // waits while the one standing is still to be judged.
        std::int64_t tries = 0;
        {
            Query q = impl_->query("SELECT COUNT(*) FROM replay_tries WHERE report_id = ?1");
            q.bind(1, report);
            if (q.step()) tries = q.integer(0);
        }
        // Tries already played and those still waiting both count. The limit bounds how much
        // playing one report can cost the worker.
        if (tries >= MAX_REPLAY_TRIES) return ReplayOutcome::TriesUsed;
        // Verified has already returned, so what stands here is nothing, a pending replay or a
        // mismatched one. Only behind a pending one is there something to wait for.
        const bool waits = standing == "pending";
        {
            Query q = impl_->query("INSERT INTO replay_tries(report_id, attempt, seed, changes, area, build, "
                                   "received_at, waiting) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            // Tries are numbered from 1: with two rows the next is 3. Rows are marked rather than
            // deleted once played, so a number is not used again. The waiting flag is 0 for a try
            // that goes straight to the worker, which keeps recordVerdict from bringing it forward
            // a second time.
            q.bind(1, report).bind(2, tries + 1).bind(3, replay.seed).bind(4, replay.changesHex);
            q.bind(5, replay.area).bind(6, replay.build).bind(7, now).bind(8, std::int64_t{waits ? 1 : 0});
            q.run();
        }
        if (waits) return ReplayOutcome::Waiting;
        // Here a standing replay can only be a mismatched one, which is overwritten; with none
        // standing a row is inserted.
        impl_->standReplay(report, replay, now, !standing.empty());
        return ReplayOutcome::Stored;
    });
}

// Hands the worker the next replay to play and marks it as taken. The result has two layers: the
// outer optional is empty when the database failed, the inner one when nothing is waiting. The
// claim lasts a limited time, so a replay whose worker died is offered again.
std::optional<std::optional<PendingReplay>> Store::claimReplay(std::int64_t now) {
    return impl_->transact(true, [&]() -> std::optional<PendingReplay> {
        // Servers looking at once pick the same replay; the claim goes to the one whose guarded update
        // finds it still unclaimed, and the others look again, past it.
        for (int tries = 0; tries < 64; ++tries) {
            PendingReplay p;
            {
                // Goes by the sum of the run's stages, not by this report's total, so every stage
                // of a high run comes early. Among equal runs the older report goes first.
                Query q = impl_->query(
                    "SELECT sr.report_id, t.stage, sr.seed, sr.changes, sr.area, sr.build, rep.detail, "
                    "rep.total FROM stage_replays sr JOIN reports rep ON rep.id = sr.report_id "
                    "JOIN tickets t ON t.id = rep.ticket_id JOIN runs ru ON ru.id = t.run_id "
                    "WHERE sr.verdict = 'pending' AND (sr.claimed_at IS NULL OR sr.claimed_at < ?1) "
                    "ORDER BY ru.stage1 + ru.stage2 + ru.stage3 DESC, sr.report_id ASC LIMIT 1");
                // A claim older than REPLAY_CLAIM_SECONDS no longer counts. Were that 60, then at
                // time 1000 a claim made at 939 would be open again and one made at 940 would not.
                // The limit has to be longer than a replay takes to play, or two workers would
                // play the same one.
                q.bind(1, now - REPLAY_CLAIM_SECONDS);
                if (!q.step()) return std::nullopt;
                p.reportId = q.integer(0);
                p.stage = static_cast<int>(q.integer(1));
                p.replay = {q.text(2), q.text(3), q.text(4), q.text(5)};
                p.detail = q.text(6);
                p.total = q.integer(7);
            }
            // The same conditions as in the search, tested again at the moment of writing. This
            // decides between servers that read the same row.
            impl_
                ->query(
                    "UPDATE stage_replays SET claimed_at = ?2 WHERE report_id = ?1 AND verdict = 'pending' "
                    "AND (claimed_at IS NULL OR claimed_at < ?3)")
                .bind(1, p.reportId)
                .bind(2, now)
                .bind(3, now - REPLAY_CLAIM_SECONDS)
                .run();
            // Only the server whose update changed the row gets the replay; the others go round
            // again.
            if (impl_->changes() == 1) return p;
        }
        // After 64 lost races it gives up for now and answers as if nothing were waiting; the
        // worker asks again after its pause.
        return std::nullopt;
    });
}

// Stores the worker's judgement on the standing replay, then settles what waited behind it. A
// verified verdict ends the matter for the report, while a mismatch lets the next waiting try
// stand.
std::optional<bool> Store::recordVerdict(std::int64_t reportId, const ReplayJudgement& judgement,
                                         std::int64_t now) {
    return impl_->transact(true, [&] {
        impl_
            ->query("UPDATE stage_replays SET verdict = ?2, reason = ?3, first_tick = ?4, checked_at = ?5 "
                    "WHERE report_id = ?1 AND verdict = 'pending'")
            .bind(1, reportId)
            .bind(2, verdictText(judgement.verdict))
            .bind(3, judgement.reason)
            .bind(4, judgement.firstTick)
            .bind(5, now)
            .run();
        // No pending row means the verdict was already given, for instance by a server that took
        // over after the claim ran out. That verdict stays, and false tells the caller this one
        // was not stored.
        if (impl_->changes() != 1) return false;
        if (judgement.verdict == Verdict::Verified) {
            // Final: what waited behind it will never be played.
            impl_->query("UPDATE replay_tries SET waiting = 0 WHERE report_id = ?1 AND waiting = 1")
                .bind(1, reportId)
                .run();
            return true;
        }
        // Mismatched: the next replay that came for the report takes its place.
        std::optional<std::pair<std::int64_t, ReplayRecord>> next;
        {
            // The lowest attempt first, so tries are played in the order they were posted.
            Query q = impl_->query("SELECT attempt, seed, changes, area, build FROM replay_tries "
                                   "WHERE report_id = ?1 AND waiting = 1 ORDER BY attempt LIMIT 1");
            q.bind(1, reportId);
            if (q.step())
                next.emplace(q.integer(0), ReplayRecord{q.text(1), q.text(2), q.text(3), q.text(4)});
        }
        if (next) {
            // Taken off the queue before it stands, or a second mismatch would pick the same try
            // again and the ones behind it would never be reached.
            impl_->query("UPDATE replay_tries SET waiting = 0 WHERE report_id = ?1 AND attempt = ?2")
                .bind(1, reportId)
                .bind(2, next->first)
                .run();
            // Puts the row back to pending in the same transaction, so readers go from pending to
            // pending and see the mismatch only once no try is left. The claim is cleared as well,
            // and the worker can take it on its next round.
            impl_->standReplay(reportId, next->second, now, true);
        }
        return true;
    });
}

// The verdict for one report of the member, found by the signature it was sent with. Another
// member's signature matches nothing and gives the default line, as an unknown one does.
std::optional<ReportVerdictLine> Store::reportVerdict(const std::string& fbid,
                                                      const ReportSignature& signature) {
    return impl_->transact(false, [&] {
        static const std::string sql = VERDICT_LINE +
                                       "JOIN report_signatures rs ON rs.report_id = rep.id "
                                       "WHERE rs.fbid = ?1 AND rs.sault = ?2 AND rs.detailhash = ?3";
        Query q = impl_->query(sql);
        q.bind(1, fbid).bind(2, signature.sault).bind(3, signature.detailhash);
        return q.step() ? verdictLine(q) : ReportVerdictLine{};
    });
}

// All the member's reports from every week, newest first, including those for which no replay
// came. An unknown member gives an empty list, and there is no limit on its length.
std::optional<std::vector<ReportVerdictLine>> Store::memberVerdicts(const std::string& fbid) {
    return impl_->transact(false, [&] {
        static const std::string sql = VERDICT_LINE + "WHERE ru.fbid = ?1 ORDER BY rep.id DESC";
        Query q = impl_->query(sql);
        q.bind(1, fbid);
        std::vector<ReportVerdictLine> out;
        while (q.step())
            out.push_back(verdictLine(q));
        return out;
    });
}

} // namespace server
