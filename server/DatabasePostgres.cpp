// The PostgreSQL connection: one database shared by every server of a campaign. Writes run at READ
// COMMITTED; the rules hold across servers because the stores lock a member's row before they read
// what they then write, and the tables' constraints and guarded updates refuse the rest.
#include "server/Database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <vector>

namespace server {

namespace {

// A lost connection, a database shutting down, starting up, out of connections or disk, or taking no
// writes (a hot standby, default_transaction_read_only): the request may come again once it is back.
bool outage(PGconn* pg, std::string_view sqlstate) {
    return postgresOutage(pg, sqlstate);
}

[[noreturn]] void fail(PGconn* pg, PGresult* r) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    std::string why = r ? PQresultErrorMessage(r) : "";
    if (why.empty()) why = PQerrorMessage(pg);
    while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back())))
        why.pop_back();
    std::string sqlstate = state ? state : "";
    PQclear(r);
    const bool unavailable = outage(pg, sqlstate);
    throw DbError(why.empty() ? "the database did not answer" : why, sqlstate, unavailable);
}

// ?N becomes $N; the SQL is always a literal with no '?' inside its strings.
std::string dollarParameters(std::string_view sql, int& count) {
    std::string out(sql);
    count = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '?') continue;
        out[i] = '$';
        int n = 0;
        for (std::size_t j = i + 1; j < out.size() && std::isdigit(static_cast<unsigned char>(out[j])); ++j)
            n = n * 10 + (out[j] - '0');
        count = std::max(count, n);
    }
    return out;
}

class PgConnection;

class PgStatement final : public Statement {
  public:
    PgStatement(PgConnection& conn, std::string name, int params)
        : conn_(conn), name_(std::move(name)), values_(static_cast<std::size_t>(params)),
          bound_(static_cast<std::size_t>(params), false) {}
    ~PgStatement() override { PQclear(result_); }

    void bind(int i, std::string_view v) override {
        // Text goes to the database as a C string: a NUL inside would silently cut it short.
        if (v.find('\0') != std::string_view::npos) throw DbError("text with a NUL byte cannot be stored");
        at(i) = std::string(v);
    }
    void bind(int i, std::int64_t v) override { at(i) = std::to_string(v); }
    bool step() override;
    void send() override;
    std::int64_t integer(int col) const override {
        const char* v = PQgetvalue(result_, row_, col);
        // Comparisons come back as booleans, which SQLite gives as 0 and 1.
        if (v[0] == 't' && v[1] == '\0') return 1;
        if (v[0] == 'f' && v[1] == '\0') return 0;
        return std::strtoll(v, nullptr, 10);
    }
    bool isNull(int col) const override { return PQgetisnull(result_, row_, col) == 1; }
    std::string text(int col) const override {
        return std::string(PQgetvalue(result_, row_, col),
                           static_cast<std::size_t>(PQgetlength(result_, row_, col)));
    }
    int columns() const override { return result_ ? PQnfields(result_) : 0; }
    void reset() override {
        PQclear(result_);
        result_ = nullptr;
        std::fill(bound_.begin(), bound_.end(), false);
    }

    const std::string& name() const { return name_; }
    // The bound values as libpq takes them, NULL where nothing was bound.
    std::vector<const char*> values() const {
        std::vector<const char*> v(values_.size());
        for (std::size_t i = 0; i < values_.size(); ++i)
            v[i] = bound_[i] ? values_[i].c_str() : nullptr;
        return v;
    }

  private:
    std::string& at(int i) {
        if (i < 1 || static_cast<std::size_t>(i) > values_.size()) throw DbError("no such parameter");
        bound_[static_cast<std::size_t>(i - 1)] = true;
        return values_[static_cast<std::size_t>(i - 1)];
    }
    PgConnection& conn_;
    std::string name_;
    std::vector<std::string> values_;
    std::vector<bool> bound_;
    PGresult* result_ = nullptr;
    int row_ = -1;
};

// A transaction goes out in as few round trips as its reads allow: BEGIN waits for the first
// statement, statements sent without waiting for their answer (Statement::send) travel in one
// pipeline with the next statement read or with the COMMIT, and the answers all come back together.
// At most of the campaign's rates the round trips, not the database's work, are what a request waits
// for.
class PgConnection final : public Connection {
  public:
    explicit PgConnection(PGconn* pg) : pg_(pg) {}
    ~PgConnection() override {
        statements_.clear();
        PQfinish(pg_);
    }

    Dialect dialect() const override { return Dialect::Postgres; }

    Statement& prepare(std::string_view sql) override {
        auto it = statements_.find(sql);
        if (it == statements_.end()) {
            int params = 0;
            const std::string text = dollarParameters(sql, params);
            const std::string name = "tw" + std::to_string(++prepared_);
            // Once per statement and connection, so the pipeline waiting (if any) may go out first: a
            // statement prepared inside one would be lost with it when an earlier one fails.
            if (PQpipelineStatus(pg_) != PQ_PIPELINE_OFF) PQclear(finish(false));
            PGresult* r = PQprepare(pg_, name.c_str(), text.c_str(), 0, nullptr);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) failed(r);
            PQclear(r);
            it = statements_.emplace(std::string(sql), std::make_unique<PgStatement>(*this, name, params))
                     .first;
        }
        return *it->second;
    }

    void exec(const std::string& sql) override {
        // Several statements in one text go by the simple protocol, which a pipeline does not carry.
        settle();
        PGresult* r = PQexec(pg_, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) failed(r);
        changes_ = std::atoll(PQcmdTuples(r));
        PQclear(r);
        contacted_ = true;
    }
    std::int64_t changes() override { return changes_; }
    void begin(bool write) override {
        // Writes at READ COMMITTED: each statement sees what was committed before it began, and the
        // stores lock the rows a rule reads before writing (Database::locking) or guard the write
        // itself. Reads see one snapshot throughout, so a page of the ranking adds up.
        beginSql_ = write ? "BEGIN ISOLATION LEVEL READ COMMITTED"
                          : "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY";
        beginPending_ = true;
        contacted_ = false;
        committing_ = false;
    }
    void commit() override {
        if (beginPending_) {
            // Nothing was sent: there is nothing to commit.
            beginPending_ = false;
            return;
        }
        committing_ = true;
        if (PQpipelineStatus(pg_) != PQ_PIPELINE_OFF) {
            sendText("COMMIT");
            PQclear(finish(false));
        } else {
            exec("COMMIT");
        }
        committing_ = false;
    }
    void rollback() override {
        beginPending_ = false;
        committing_ = false;
        if (PQstatus(pg_) != CONNECTION_OK) return;
        if (PQpipelineStatus(pg_) != PQ_PIPELINE_OFF) {
            try {
                PQclear(finish(false));
            } catch (const DbError&) {
            }
            if (PQstatus(pg_) != CONNECTION_OK) return;
        }
        const PGTransactionStatusType t = PQtransactionStatus(pg_);
        if (t == PQTRANS_INTRANS || t == PQTRANS_INERROR) PQclear(PQexec(pg_, "ROLLBACK"));
    }
    // serialization_failure and deadlock_detected: another transaction won, ours may rerun. At READ
    // COMMITTED a serialization failure does not come; a deadlock may, should two operations ever
    // lock the same rows in another order.
    bool retryable(const DbError& e) const override { return e.sqlstate == "40001" || e.sqlstate == "40P01"; }
    bool connected() const override { return PQstatus(pg_) == CONNECTION_OK; }
    bool inTransaction() const override {
        if (beginPending_ || PQpipelineStatus(pg_) != PQ_PIPELINE_OFF) return true;
        const PGTransactionStatusType t = PQtransactionStatus(pg_);
        return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || t == PQTRANS_ACTIVE;
    }
    void ensureConnected() override {
        if (PQstatus(pg_) == CONNECTION_OK) return;
        // A restarted database forgets the session's prepared statements.
        statements_.clear();
        queued_ = 0;
        PQreset(pg_);
        if (PQstatus(pg_) != CONNECTION_OK) failed(nullptr);
        quiet(pg_);
    }

    static void quiet(PGconn* pg) {
        // "relation already exists, skipping" and the like are not worth the server's stderr.
        PQsetNoticeProcessor(
            pg, [](void*, const char*) {}, nullptr);
    }

    // A statement read now: with whatever waits to go out, in one round trip.
    PGresult* run(PgStatement& s) {
        const std::vector<const char*> values = s.values();
        if (!pipelining()) {
            PGresult* r = PQexecPrepared(pg_, s.name().c_str(), static_cast<int>(values.size()),
                                         values.data(), nullptr, nullptr, 0);
            const ExecStatusType status = PQresultStatus(r);
            if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) failed(r);
            changes_ = std::atoll(PQcmdTuples(r));
            return r;
        }
        sendPrepared(s, values);
        PGresult* r = finish(true);
        changes_ = std::atoll(PQcmdTuples(r));
        return r;
    }
    // A statement whose answer the transaction does not need: it goes out with the next one read.
    void send(PgStatement& s) {
        pipeline();
        sendPrepared(s, s.values());
    }

  private:
    // true when what is sent now must join a pipeline: the BEGIN still waits, or statements do.
    bool pipelining() {
        if (PQpipelineStatus(pg_) != PQ_PIPELINE_OFF) return true;
        if (!beginPending_) return false;
        pipeline();
        return true;
    }
    void pipeline() {
        if (PQpipelineStatus(pg_) == PQ_PIPELINE_OFF && !PQenterPipelineMode(pg_)) failed(nullptr);
        if (beginPending_) {
            beginPending_ = false;
            sendText(beginSql_);
        }
    }
    void sendText(const std::string& sql) {
        if (!PQsendQueryParams(pg_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) failed(nullptr);
        ++queued_;
    }
    void sendPrepared(PgStatement& s, const std::vector<const char*>& values) {
        if (!PQsendQueryPrepared(pg_, s.name().c_str(), static_cast<int>(values.size()), values.data(),
                                 nullptr, nullptr, 0))
            failed(nullptr);
        ++queued_;
    }
    // Before a statement the pipeline cannot carry: what waits goes out and is answered first.
    void settle() {
        if (PQpipelineStatus(pg_) != PQ_PIPELINE_OFF) {
            PQclear(finish(false));
        } else if (beginPending_) {
            beginPending_ = false;
            PGresult* r = PQexec(pg_, beginSql_.c_str());
            if (PQresultStatus(r) != PGRES_COMMAND_OK) failed(r);
            PQclear(r);
            contacted_ = true;
        }
    }
    // Ends the pipeline and reads every answer in it: the last statement's rows when wanted, or the
    // first failure, thrown once the database has answered them all.
    PGresult* finish(bool wantLast) {
        const int queued = queued_;
        queued_ = 0;
        if (!PQpipelineSync(pg_)) failed(nullptr);
        PGresult* last = nullptr;
        PGresult* error = nullptr;
        int index = 0, nulls = 0;
        bool synced = false;
        while (!synced) {
            PGresult* r = PQgetResult(pg_);
            if (!r) {
                // Each statement's answers end with a null; a lost connection gives nothing more.
                if (PQstatus(pg_) != CONNECTION_OK || ++nulls > queued + 1) break;
                ++index;
                continue;
            }
            nulls = 0;
            switch (PQresultStatus(r)) {
            case PGRES_PIPELINE_SYNC:
                synced = true;
                PQclear(r);
                break;
            case PGRES_TUPLES_OK:
            case PGRES_COMMAND_OK:
                if (wantLast && index == queued - 1) {
                    PQclear(last);
                    last = r;
                } else {
                    PQclear(r);
                }
                break;
            case PGRES_PIPELINE_ABORTED:
                PQclear(r);
                break;
            default:
                if (!error)
                    error = r;
                else
                    PQclear(r);
            }
        }
        if (synced) PQexitPipelineMode(pg_);
        if (error || !synced || (wantLast && !last)) {
            PQclear(last);
            failed(error);
        }
        contacted_ = true;
        return last;
    }
    [[noreturn]] void failed(PGresult* r) {
        // The first contact of a transaction with a database that restarted since the connection's
        // last use: nothing of it reached the database, so it may run again at once on a fresh
        // connection. Once a COMMIT went out, whether it arrived is not known, and it never runs again.
        const bool resend = PQstatus(pg_) != CONNECTION_OK && !contacted_ && !committing_;
        try {
            fail(pg_, r);
        } catch (DbError& e) {
            e.resend = resend;
            throw;
        }
    }

    PGconn* pg_;
    std::map<std::string, std::unique_ptr<PgStatement>, std::less<>> statements_;
    std::int64_t changes_ = 0;
    std::int64_t prepared_ = 0;
    std::string beginSql_;
    bool beginPending_ = false; // BEGIN goes out with the transaction's first statement
    bool contacted_ = false;    // the transaction has had an answer from the database
    bool committing_ = false;
    int queued_ = 0; // statements in the pipeline, their answers not read yet
};

bool PgStatement::step() {
    if (!result_) {
        result_ = conn_.run(*this);
        row_ = -1;
    }
    return ++row_ < PQntuples(result_);
}

void PgStatement::send() {
    conn_.send(*this);
    std::fill(bound_.begin(), bound_.end(), false);
}

} // namespace

bool postgresOutage(pg_conn* pg, std::string_view sqlstate) {
    return PQstatus(pg) != CONNECTION_OK || sqlstate.starts_with("08") || sqlstate.starts_with("53") ||
           sqlstate.starts_with("57P") || sqlstate == "25006";
}

pg_conn* connectPostgres(const std::string& url, std::string& error) {
    // A database host that does not answer fails the start (and a reconnect) within two seconds
    // instead of holding the requests for good, and one that stops answering mid-transaction is given
    // up after a few seconds more; settings in the URL win.
    const char* keys[] = {"connect_timeout",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "tcp_user_timeout",
                          "dbname",
                          nullptr};
    const char* values[] = {"2", "5", "1", "3", "5000", url.c_str(), nullptr};
    PGconn* pg = PQconnectdbParams(keys, values, 1);
    if (!pg) {
        error = "cannot connect to PostgreSQL: out of memory";
        return nullptr;
    }
    if (PQstatus(pg) != CONNECTION_OK) {
        std::string why = PQerrorMessage(pg);
        while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back())))
            why.pop_back();
        PQfinish(pg);
        error = "cannot connect to PostgreSQL: " + why;
        return nullptr;
    }
    PgConnection::quiet(pg);
    return pg;
}

std::unique_ptr<Connection> openPostgres(const std::string& url, std::string& error) {
    PGconn* pg = connectPostgres(url, error);
    return pg ? std::make_unique<PgConnection>(pg) : nullptr;
}

} // namespace server
