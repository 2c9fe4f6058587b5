/*
 * Runs the console's SQL on a Database borrowed from the Store, in lambdas handed to transact(),
 * whose flag is true where something is written and false for plain reads. The lambda's value
 * comes back inside an optional, so a filled result holding false, an empty string or an inner
 * nullopt is an answer, not a failed operation. prepare() has to succeed first, since it creates
 * the console_ tables; runs, members, reports and week_scores are not created here and must exist
 * too. openSession() writes the row that session() checks and renews, and that closeSession() or a
 * password change through saveOperator() deletes.
 */
#include "server/console/ConsoleStore.h"

#include "server/Database.h"

#include <algorithm>
#include <limits>

namespace server {

namespace {

// Every statement is IF NOT EXISTS, so prepare() can run it at each start. For the same reason an
// edited column here does not reach a table that already exists. The inserts below give no id for
// failures or audit rows, so {id} must become a self-numbering key, and auditLog() relies on its
// order. The two failure indexes serve the two counts in loginFailures().
constexpr Schema SCHEMA{"console", 1, R"sql(
CREATE TABLE IF NOT EXISTS console_operators(
    name TEXT PRIMARY KEY,
    password_hash TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS console_sessions(
    digest TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    csrf TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    last_seen INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS console_login_failures(
    id {id},
    account TEXT NOT NULL,
    address TEXT NOT NULL,
    failed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS console_failures_by_account ON console_login_failures(account, failed_at);
CREATE INDEX IF NOT EXISTS console_failures_by_address ON console_login_failures(address, failed_at);
CREATE TABLE IF NOT EXISTS console_audit(
    id {id},
    at INTEGER NOT NULL,
    who TEXT NOT NULL,
    action TEXT NOT NULL,
    detail TEXT NOT NULL
);
)sql"};

// Failed logins older than this are of no use to any lockout.
constexpr std::int64_t FAILURES_KEPT_S = 24 * 3600;

// Needs a query that names members m and registrations r. A null or empty m.name falls back to the
// registered names, and TRIM drops the joining space when one is missing: only a last name 'Ray'
// gives ' Ray', then 'Ray'. With no names at all the result is ''.
constexpr std::string_view RANK_NAME =
    "COALESCE(NULLIF(m.name, ''), TRIM(COALESCE(r.firstname, '') || ' ' || COALESCE(r.lastname, '')))";

// "%text%" for LIKE … ESCAPE '\', with the text's own wildcards taken literally.
std::string containsPattern(const std::string& text) {
    // "A_b" becomes "%a\_b%". An empty text becomes "%%", which matches every non-null value.
    std::string p = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') p += '\\';
        // The queries compare against LOWER(column), so the pattern must be lower case as well.
        // Only ASCII letters are changed; UTF-8 bytes pass through whole.
        p += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return p + "%";
}

// Opens no transaction of its own: it is called inside the caller's transact(), so that the change
// and its audit row stand or fall together.
void writeAudit(Database& db, const std::string& who, const std::string& action, const std::string& detail,
                std::int64_t now) {
    db.query("INSERT INTO console_audit(at, who, action, detail) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, now)
        .bind(2, who)
        .bind(3, action)
        .bind(4, detail)
        .run();
}

} // namespace

bool ConsoleStore::prepare(Store& store, std::string& error) {
    Database& db = store.database();
    auto done = db.transact(true, [&]() -> std::string {
        // Servers starting together on one empty database would race to create the tables.
        if (db.dialect() == Dialect::Postgres) db.exec("SELECT pg_advisory_xact_lock(7171)");
        // Must come after the lock above, which Postgres holds until the transaction ends.
        db.exec(schemaDdl(SCHEMA, db.dialect()));
        {
            Query q = db.query("SELECT version FROM schema_version WHERE store = ?1");
            q.bind(1, SCHEMA.name);
            // No row means a first start and goes on. With SCHEMA.version at 1, a stored 1 goes on
            // and a stored 2 is refused before the upsert below could lower it.
            if (q.step() && q.integer(0) > SCHEMA.version)
                return "its console tables are at version " + std::to_string(q.integer(0)) +
                       ", newer than this server's";
        }
        db.query(
              "INSERT INTO schema_version(store, version) VALUES (?1, ?2) ON CONFLICT(store) DO UPDATE SET "
              "version = excluded.version")
            .bind(1, SCHEMA.name)
            .bind(2, SCHEMA.version)
            .run();
        return {};
    });
    // Two kinds of failure meet here: an empty optional is a database error, explained by the
    // store, while a filled one holds the refusal text from the lambda, empty on success.
    if (!done) {
        error = store.lastError();
        return false;
    }
    error = *done;
    return error.empty();
}

// Keeps a reference to the store's database, so the store must outlive this object.
ConsoleStore::ConsoleStore(Store& store) : db_(store.database()) {}

std::string ConsoleStore::lastError() {
    return Database::lastError();
}

// Creates the account or replaces its password; on a conflict the first created_at stays. The
// method takes no acting operator, so the audit row names a fixed one.
std::optional<bool> ConsoleStore::saveOperator(const std::string& name, const std::string& passwordHash,
                                               std::int64_t now) {
    return db_.transact(true, [&] {
        db_.query("INSERT INTO console_operators(name, password_hash, created_at) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT(name) DO UPDATE SET password_hash = excluded.password_hash")
            .bind(1, name)
            .bind(2, passwordHash)
            .bind(3, now)
            .run();
        // A new password ends the account's sessions.
        db_.query("DELETE FROM console_sessions WHERE name = ?1").bind(1, name).run();
        writeAudit(db_, "(command line)", "operator saved", name, now);
        return true;
    });
}

// Callers have three cases to tell apart: nullopt for a failed read, "" for an unknown account,
// and otherwise the hash.
std::optional<std::string> ConsoleStore::operatorHash(const std::string& name) {
    return db_.transact(false, [&] {
        Query q = db_.query("SELECT password_hash FROM console_operators WHERE name = ?1");
        q.bind(1, name);
        return q.step() ? q.text(0) : std::string();
    });
}

std::optional<std::int64_t> ConsoleStore::operatorCount() {
    return db_.transact(false, [&] {
        Query q = db_.query("SELECT COUNT(*) FROM console_operators");
        // COUNT without GROUP BY gives exactly one row even on an empty table, so the result of
        // step() needs no check.
        q.step();
        return q.integer(0);
    });
}

std::optional<bool> ConsoleStore::openSession(const std::string& digest, const std::string& name,
                                              const std::string& csrf, std::int64_t now,
                                              std::int64_t expiresAt) {
    return db_.transact(true, [&] {
        // Expired rows are swept at each login. The bound is the exact opposite of the one in
        // session(), so no row still valid there is deleted here.
        db_.query("DELETE FROM console_sessions WHERE expires_at <= ?1").bind(1, now).run();
        // ?4 fills both created_at and last_seen, so the idle time starts counting at login.
        db_.query("INSERT INTO console_sessions(digest, name, csrf, created_at, expires_at, last_seen) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?4)")
            .bind(1, digest)
            .bind(2, name)
            .bind(3, csrf)
            .bind(4, now)
            .bind(5, expiresAt)
            .run();
        writeAudit(db_, name, "login", "", now);
        return true;
    });
}

// The outer nullopt is a failed operation, the inner one means no live session. Although it looks
// like a read, it needs a writing transaction, because a hit updates last_seen.
std::optional<std::optional<OperatorSession>> ConsoleStore::session(const std::string& digest,
                                                                    std::int64_t now, std::int64_t idle) {
    return db_.transact(true, [&]() -> std::optional<OperatorSession> {
        OperatorSession s;
        {
            Query q = db_.query("SELECT name, csrf FROM console_sessions WHERE digest = ?1 AND expires_at > "
                                "?2 AND last_seen > ?3");
            // Both bounds are strict: with now 10000 and idle 1800, last_seen must be at least
            // 8201 and expires_at at least 10001.
            q.bind(1, digest).bind(2, now).bind(3, now - idle);
            if (!q.step()) return std::nullopt;
            s = {q.text(0), q.text(1)};
        }
        // Only last_seen moves. expires_at stays as openSession() set it, so steady use cannot
        // carry a session past that time.
        db_.query("UPDATE console_sessions SET last_seen = ?2 WHERE digest = ?1")
            .bind(1, digest)
            .bind(2, now)
            .run();
        return s;
    });
}

// digest is the primary key, so at most one row goes; false means there was no such session.
std::optional<bool> ConsoleStore::closeSession(const std::string& digest) {
    return db_.transact(true, [&] {
        db_.query("DELETE FROM console_sessions WHERE digest = ?1").bind(1, digest).run();
        return db_.changes() == 1;
    });
}

std::optional<bool> ConsoleStore::recordLoginFailure(const std::string& account, const std::string& address,
                                                     std::int64_t now) {
    return db_.transact(true, [&] {
        // Purging on each new failure keeps the table to about a day of rows. With now 100000,
        // rows before 13600 go. A loginFailures() call reaching further back than that may count
        // too few.
        db_.query("DELETE FROM console_login_failures WHERE failed_at < ?1")
            .bind(1, now - FAILURES_KEPT_S)
            .run();
        db_.query("INSERT INTO console_login_failures(account, address, failed_at) VALUES (?1, ?2, ?3)")
            .bind(1, account)
            .bind(2, address)
            .bind(3, now)
            .run();
        return true;
    });
}

// Counts the account's failures from any address and the address's failures on any account, so one
// row can be in both and the two must not be added up. Say ann failed from A at 100 and from B at
// 200, and bob from A at 300: asking for ann and A since 0 gives account 2, address 2 and last
// 300. MAX over no rows is null, hence the COALESCE to 0.
std::optional<LoginFailures> ConsoleStore::loginFailures(const std::string& account,
                                                         const std::string& address, std::int64_t since) {
    return db_.transact(false, [&] {
        LoginFailures f;
        {
            Query q = db_.query(
                "SELECT COUNT(*), COALESCE(MAX(failed_at), 0) FROM console_login_failures WHERE account = ?1 "
                "AND failed_at >= ?2");
            q.bind(1, account).bind(2, since);
            q.step();
            f.account = q.integer(0);
            f.last = q.integer(1);
        }
        {
            Query q = db_.query(
                "SELECT COUNT(*), COALESCE(MAX(failed_at), 0) FROM console_login_failures WHERE address = ?1 "
                "AND failed_at >= ?2");
            q.bind(1, address).bind(2, since);
            q.step();
            f.address = q.integer(0);
            f.last = std::max(f.last, q.integer(1));
        }
        return f;
    });
}

// The same rows feed the address count, so clearing an account lowers that too. Failures of other
// accounts from the same address stay and still count against it.
std::optional<bool> ConsoleStore::clearLoginFailures(const std::string& account) {
    return db_.transact(true, [&] {
        db_.query("DELETE FROM console_login_failures WHERE account = ?1").bind(1, account).run();
        return true;
    });
}

std::optional<std::int64_t> ConsoleStore::saveCampaignSettings(const CampaignSettings& s,
                                                               const std::string& who, std::int64_t now) {
    return db_.transact(true, [&] {
        std::int64_t revision = 0;
        {
            // The table holds a single row, id 1. The first save stores revision 1, and each later
            // one adds 1 to the stored value, even when no setting differs. In the update,
            // campaign_settings means the old row and excluded the new values. RETURNING gives the
            // resulting revision on both paths.
            Query q = db_.query(
                "INSERT INTO campaign_settings(id, revision, active, version, current_week, weeks, "
                "changed_at, "
                "changed_by) VALUES (1, 1, ?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET "
                "revision = campaign_settings.revision + 1, active = excluded.active, version = "
                "excluded.version, current_week = excluded.current_week, weeks = excluded.weeks, "
                "changed_at = excluded.changed_at, changed_by = excluded.changed_by RETURNING revision");
            q.bind(1, static_cast<std::int64_t>(s.active))
                .bind(2, s.version)
                .bind(3, s.current_week)
                .bind(4, s.weeks)
                .bind(5, now)
                .bind(6, who);
            q.step();
            revision = q.integer(0);
        }
        writeAudit(db_, who, "campaign",
                   std::string(s.active ? "open" : "closed") + ", version " + std::to_string(s.version) +
                       ", current week " + s.current_week + ", weeks " + s.weeks,
                   now);
        return revision;
    });
}

std::optional<WeekStats> ConsoleStore::weekStats(const std::string& week) {
    return db_.transact(false, [&] {
        WeekStats w;
        {
            Query q = db_.query("SELECT COUNT(DISTINCT fbid), COUNT(*) FROM runs WHERE week = ?1");
            q.bind(1, week);
            q.step();
            w.players = q.integer(0);
            w.plays = q.integer(1);
        }
        {
            // The week is that of the run behind the report, reached through its ticket, not the
            // time the report arrived.
            Query q = db_.query("SELECT COUNT(*) FROM reports rp JOIN tickets t ON t.id = rp.ticket_id "
                                "JOIN runs r ON r.id = t.run_id WHERE r.week = ?1");
            q.bind(1, week);
            q.step();
            w.accepted = q.integer(0);
        }
        {
            Query q =
                db_.query("SELECT reason, COUNT(*) FROM report_refusals WHERE week = ?1 GROUP BY reason");
            q.bind(1, week);
            while (q.step())
                w.refused[q.text(0)] = q.integer(1);
        }
        // Merges two queries by hour and keeps them in the rising order that WeekStats promises.
        // operator[] starts a missing hour at zero: plays in hour 10 and reports in hours 10 and
        // 12 give two entries, the second with plays 0.
        std::map<std::int64_t, HourCount> hours;
        {
            // Whole-number division puts a start at 7300 in hour 2. GROUP BY 1 groups by that
            // first column.
            Query q = db_.query("SELECT started_at / 3600, COUNT(*) FROM runs WHERE week = ?1 GROUP BY 1");
            q.bind(1, week);
            while (q.step())
                hours[q.integer(0)].plays = q.integer(1);
        }
        {
            Query q =
                db_.query("SELECT rp.received_at / 3600, COUNT(*) FROM reports rp JOIN tickets t ON "
                          "t.id = rp.ticket_id JOIN runs r ON r.id = t.run_id WHERE r.week = ?1 GROUP BY 1");
            q.bind(1, week);
            while (q.step())
                hours[q.integer(0)].reports = q.integer(1);
        }
        for (auto& [hour, count] : hours) {
            count.hour = hour;
            w.hours.push_back(count);
        }
        return w;
    });
}

std::optional<std::vector<RankingRow>> ConsoleStore::weekRanking(const std::string& week, std::int64_t offset,
                                                                 std::int64_t limit) {
    // Postgres rejects a negative LIMIT, so "all" becomes a count no week can reach. Half the
    // maximum leaves room for adding the offset without overflow.
    if (limit < 0) limit = std::numeric_limits<std::int64_t>::max() / 2;
    return db_.transact(false, [&] {
        // Built once, on the first call. The q.text() and q.integer() numbers below follow this
        // column order, in which RANK_NAME is one column.
        static const std::string sql =
            "SELECT ws.fbid, " + std::string(RANK_NAME) +
            ", COALESCE(r.firstname, ''), COALESCE(r.lastname, ''), COALESCE(r.phone, ''), "
            "COALESCE(m.id_team, ''), ws.stage1, ws.stage2, ws.stage3, ws.total, "
            // The run's verdict: mismatched if any of its reports is, else missing or pending while
            // one waits, else verified.
            "(SELECT CASE WHEN SUM(CASE WHEN sr.verdict = 'mismatched' THEN 1 ELSE 0 END) > 0 THEN "
            "'mismatched' WHEN SUM(CASE WHEN sr.verdict IS NULL THEN 1 ELSE 0 END) > 0 THEN 'missing' "
            "WHEN SUM(CASE WHEN sr.verdict = 'pending' THEN 1 ELSE 0 END) > 0 THEN 'pending' "
            "ELSE 'verified' END FROM reports rp JOIN tickets t ON t.id = rp.ticket_id "
            "LEFT JOIN stage_replays sr ON sr.report_id = rp.id WHERE t.run_id = ws.run_id) "
            "FROM week_scores ws JOIN members m ON m.fbid = ws.fbid LEFT JOIN registrations r ON r.fbid = "
            "ws.fbid WHERE ws.week = ?1 AND NOT EXISTS (SELECT 1 FROM blocked_members b WHERE b.fbid = "
            "ws.fbid) "
            "ORDER BY ws.total DESC, ws.achieved_seq ASC LIMIT ?2 OFFSET ?3";
        std::vector<RankingRow> rows;
        Query q = db_.query(sql);
        q.bind(1, week).bind(2, limit).bind(3, offset);
        for (std::int64_t n = 1; q.step(); ++n) {
            RankingRow r;
            // With offset 50 the first line is rank 51. This holds across pages because blocked
            // members are removed before OFFSET counts. Equal totals still get different ranks,
            // the lower achieved_seq first.
            r.rank = offset + n;
            r.fbid = q.text(0), r.name = q.text(1), r.firstname = q.text(2), r.lastname = q.text(3);
            r.phone = q.text(4), r.team = q.text(5);
            r.stage1 = q.integer(6), r.stage2 = q.integer(7), r.stage3 = q.integer(8), r.total = q.integer(9);
            r.replayVerdict = q.isNull(10) ? "missing" : q.text(10);
            rows.push_back(std::move(r));
        }
        return rows;
    });
}

// A row with any verdict is enough, 'pending' included.
std::optional<bool> ConsoleStore::hasReplayVerdicts() {
    // A campaign whose game sends no replays has nothing to show; the column appears with the first.
    return db_.transact(false, [&] { return db_.query("SELECT 1 FROM stage_replays LIMIT 1").step(); });
}

std::optional<std::vector<MemberSummary>> ConsoleStore::searchMembers(const std::string& text,
                                                                      std::int64_t limit) {
    return db_.transact(false, [&] {
        std::vector<MemberSummary> out;
        // One bound pattern serves all four comparisons. First and last name are joined with a
        // space, so "ann lee" matches across them. ESCAPE is needed because SQLite's LIKE has no
        // escape character by default. Phones are compared as stored, so "555-12" does not find
        // "55512".
        Query q = db_.query(
            "SELECT m.fbid, m.name, COALESCE(r.firstname, ''), COALESCE(r.lastname, ''), COALESCE(r.phone, "
            "''), "
            "m.plays_left, EXISTS (SELECT 1 FROM blocked_members b WHERE b.fbid = m.fbid) "
            "FROM members m LEFT JOIN registrations r ON r.fbid = m.fbid "
            "WHERE LOWER(m.fbid) LIKE ?1 ESCAPE '\\' OR LOWER(m.name) LIKE ?1 ESCAPE '\\' "
            "OR LOWER(COALESCE(r.firstname, '') || ' ' || COALESCE(r.lastname, '')) LIKE ?1 ESCAPE '\\' "
            "OR COALESCE(r.phone, '') LIKE ?1 ESCAPE '\\' ORDER BY m.fbid LIMIT ?2");
        q.bind(1, containsPattern(text)).bind(2, limit);
        // The braces fill MemberSummary by position, so its field order, this list and the one in
        // memberDetail() must change together.
        while (q.step())
            out.push_back(
                {q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.integer(5), q.integer(6) != 0});
        return out;
    });
}

std::optional<MemberDetail> ConsoleStore::memberDetail(const std::string& fbid) {
    return db_.transact(false, [&] {
        MemberDetail d;
        {
            Query q = db_.query(
                "SELECT m.fbid, m.name, COALESCE(r.firstname, ''), COALESCE(r.lastname, ''), "
                "COALESCE(r.phone, ''), m.plays_left, COALESCE(m.id_team, ''), m.email, "
                "COALESCE(b.blocked_at, 0), COALESCE(b.blocked_by, '') FROM members m "
                "LEFT JOIN registrations r ON r.fbid = m.fbid LEFT JOIN blocked_members b ON b.fbid = m.fbid "
                "WHERE m.fbid = ?1");
            q.bind(1, fbid);
            // An unknown id is not a failure: the caller gets a filled optional with found still
            // false.
            if (!q.step()) return d;
            d.found = true;
            d.summary = {q.text(0), q.text(1),    q.text(2),        q.text(3),
                         q.text(4), q.integer(5), q.integer(8) != 0};
            d.team = q.text(6), d.email = q.text(7), d.blockedAt = q.integer(8), d.blockedBy = q.text(9);
        }
        {
            Query q =
                db_.query("SELECT id, week, stage1, stage2, stage3, started_at FROM runs WHERE fbid = ?1 "
                          "ORDER BY id DESC LIMIT 200");
            q.bind(1, fbid);
            // The columns are reordered to fit RunRow, whose startedAt comes second. The last {}
            // is the empty report list filled by the next query.
            while (q.step())
                d.runs.push_back(
                    {q.integer(0), q.integer(5), q.text(1), q.integer(2), q.integer(3), q.integer(4), {}});
        }
        {
            Query q = db_.query("SELECT t.run_id, t.stage, rp.total, rp.received_at, "
                                "COALESCE(sr.verdict, 'missing') FROM reports rp "
                                "JOIN tickets t ON t.id = rp.ticket_id JOIN runs r ON r.id = t.run_id "
                                "LEFT JOIN stage_replays sr ON sr.report_id = rp.id "
                                "WHERE r.fbid = ?1 ORDER BY rp.id");
            q.bind(1, fbid);
            while (q.step()) {
                // The query brings all the member's reports, but only the latest 200 runs were
                // loaded; a report of an older run finds no match and is dropped.
                auto run = std::find_if(d.runs.begin(), d.runs.end(),
                                        [&](const RunRow& r) { return r.id == q.integer(0); });
                if (run != d.runs.end())
                    run->reports.push_back(
                        {static_cast<int>(q.integer(1)), q.integer(2), q.integer(3), q.text(4)});
            }
        }
        {
            Query q = db_.query("SELECT week, reason, stage, refused_at FROM report_refusals WHERE fbid = ?1 "
                                "ORDER BY id DESC LIMIT 200");
            q.bind(1, fbid);
            while (q.step())
                d.refusals.push_back({q.text(0), q.text(1), static_cast<int>(q.integer(2)), q.integer(3)});
        }
        return d;
    });
}

std::optional<bool> ConsoleStore::grantPlays(const std::string& fbid, std::int64_t plays,
                                             const std::string& who, std::int64_t now) {
    return db_.transact(true, [&] {
        // The database does the addition, so a play used up at the same moment is not overwritten
        // by a stale number.
        db_.query("UPDATE members SET plays_left = plays_left + ?2 WHERE fbid = ?1")
            .bind(1, fbid)
            .bind(2, plays)
            .run();
        // No row changed means no such member, and then nothing is audited. The count has to be
        // read before writeAudit() runs its own INSERT.
        if (db_.changes() != 1) return false;
        writeAudit(db_, who, "grant plays", std::to_string(plays) + " to " + fbid, now);
        return true;
    });
}

std::optional<bool> ConsoleStore::setBlocked(const std::string& fbid, bool blocked, const std::string& who,
                                             std::int64_t now) {
    return db_.transact(true, [&] {
        {
            // Checked separately because the statements below also change no row when the member
            // is already in the wanted state.
            Query q = db_.query("SELECT 1 FROM members WHERE fbid = ?1");
            q.bind(1, fbid);
            if (!q.step()) return false;
        }
        // Blocking twice keeps the time and name of the first block.
        if (blocked)
            db_.query("INSERT INTO blocked_members(fbid, blocked_at, blocked_by) VALUES (?1, ?2, ?3) "
                      "ON CONFLICT(fbid) DO NOTHING")
                .bind(1, fbid)
                .bind(2, now)
                .bind(3, who)
                .run();
        else
            db_.query("DELETE FROM blocked_members WHERE fbid = ?1").bind(1, fbid).run();
        // Only a real change is logged, while a repeated block or unblock still returns true.
        if (db_.changes() == 1) writeAudit(db_, who, blocked ? "block" : "unblock", fbid, now);
        return true;
    });
}

// Writes an audit row in a transaction of its own, so it is not tied to any other change the
// caller makes.
std::optional<bool> ConsoleStore::audit(const std::string& who, const std::string& action,
                                        const std::string& detail, std::int64_t now) {
    return db_.transact(true, [&] {
        writeAudit(db_, who, action, detail, now);
        return true;
    });
}

std::optional<std::vector<AuditRow>> ConsoleStore::auditLog(std::int64_t limit) {
    return db_.transact(false, [&] {
        std::vector<AuditRow> out;
        // Ordering by id rather than time keeps rows written within the same second in a definite
        // order.
        Query q = db_.query("SELECT at, who, action, detail FROM console_audit ORDER BY id DESC LIMIT ?1");
        q.bind(1, limit);
        while (q.step())
            out.push_back({q.integer(0), q.text(1), q.text(2), q.text(3)});
        return out;
    });
}

} // namespace server
