// The PostgreSQL connection: one database shared by every server of a campaign. Each write runs
// SERIALIZABLE, so the rules the stores check hold across servers as if the operations ran one
// after another; the transaction that loses a race is run again by Database::transact.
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
    return PQstatus(pg) != CONNECTION_OK || sqlstate.starts_with("08") || sqlstate.starts_with("53") ||
           sqlstate.starts_with("57P") || sqlstate == "25006";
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

class PgStatement final : public Statement {
  public:
    PgStatement(PGconn* pg, std::string name, int params, std::int64_t& changes)
        : pg_(pg), name_(std::move(name)), values_(static_cast<std::size_t>(params)),
          bound_(static_cast<std::size_t>(params), false), changes_(changes) {}
    ~PgStatement() override { PQclear(result_); }

    void bind(int i, std::string_view v) override {
        // Text goes to the database as a C string: a NUL inside would silently cut it short.
        if (v.find('\0') != std::string_view::npos) throw DbError("text with a NUL byte cannot be stored");
        at(i) = std::string(v);
    }
    void bind(int i, std::int64_t v) override { at(i) = std::to_string(v); }
    bool step() override {
        if (!result_) {
            std::vector<const char*> values(values_.size());
            for (std::size_t i = 0; i < values_.size(); ++i)
                values[i] = bound_[i] ? values_[i].c_str() : nullptr;
            result_ = PQexecPrepared(pg_, name_.c_str(), static_cast<int>(values.size()), values.data(),
                                     nullptr, nullptr, 0);
            const ExecStatusType status = PQresultStatus(result_);
            if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
                PGresult* r = result_;
                result_ = nullptr;
                fail(pg_, r);
            }
            changes_ = std::atoll(PQcmdTuples(result_));
            row_ = -1;
        }
        return ++row_ < PQntuples(result_);
    }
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

  private:
    std::string& at(int i) {
        if (i < 1 || static_cast<std::size_t>(i) > values_.size()) throw DbError("no such parameter");
        bound_[static_cast<std::size_t>(i - 1)] = true;
        return values_[static_cast<std::size_t>(i - 1)];
    }
    PGconn* pg_;
    std::string name_;
    std::vector<std::string> values_;
    std::vector<bool> bound_;
    std::int64_t& changes_;
    PGresult* result_ = nullptr;
    int row_ = -1;
};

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
            PGresult* r = PQprepare(pg_, name.c_str(), text.c_str(), 0, nullptr);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(pg_, r);
            PQclear(r);
            it = statements_
                     .emplace(std::string(sql), std::make_unique<PgStatement>(pg_, name, params, changes_))
                     .first;
        }
        return *it->second;
    }

    void exec(const std::string& sql) override {
        PGresult* r = PQexec(pg_, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(pg_, r);
        changes_ = std::atoll(PQcmdTuples(r));
        PQclear(r);
    }
    std::int64_t changes() override { return changes_; }
    void begin(bool write) override {
        const std::string sql =
            write ? "BEGIN ISOLATION LEVEL SERIALIZABLE" : "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY";
        try {
            exec(sql);
        } catch (const DbError&) {
            // A database restarted since the last request shows only now; nothing was sent yet, so one
            // fresh connection may safely try again. A connection lost later is the request's failure:
            // whether its commit arrived is not known.
            if (PQstatus(pg_) == CONNECTION_OK) throw;
            ensureConnected();
            exec(sql);
        }
    }
    void commit() override { exec("COMMIT"); }
    void rollback() override {
        if (PQstatus(pg_) == CONNECTION_OK) PQclear(PQexec(pg_, "ROLLBACK"));
    }
    // serialization_failure and deadlock_detected: another transaction won, ours may rerun. So may a
    // unique_violation: SERIALIZABLE reports a row another transaction inserted and committed under
    // ours (the one report of a ticket) as that rather than as a serialization failure; run again,
    // ours sees the row and answers as if it had come second.
    bool retryable(const DbError& e) const override {
        return e.sqlstate == "40001" || e.sqlstate == "40P01" || e.sqlstate == "23505";
    }
    bool connected() const override { return PQstatus(pg_) == CONNECTION_OK; }
    bool inTransaction() const override {
        const PGTransactionStatusType t = PQtransactionStatus(pg_);
        return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || t == PQTRANS_ACTIVE;
    }
    void ensureConnected() override {
        if (PQstatus(pg_) == CONNECTION_OK) return;
        // A restarted database forgets the session's prepared statements.
        statements_.clear();
        PQreset(pg_);
        if (PQstatus(pg_) != CONNECTION_OK) fail(pg_, nullptr);
        quiet(pg_);
        keyed();
    }

    // Every query of the stores goes by a key. A sequential scan in a SERIALIZABLE write takes a lock
    // on the whole table's rows (however few it reads), and every other write then conflicts with
    // it: on a young, small table the planner would pick one and concurrent requests would keep
    // rerunning each other. Once more after every reconnect.
    void keyed() { exec("SET enable_seqscan = off"); }

    static void quiet(PGconn* pg) {
        // "relation already exists, skipping" and the like are not worth the server's stderr.
        PQsetNoticeProcessor(
            pg, [](void*, const char*) {}, nullptr);
    }

  private:
    PGconn* pg_;
    std::map<std::string, std::unique_ptr<PgStatement>, std::less<>> statements_;
    std::int64_t changes_ = 0;
    std::int64_t prepared_ = 0;
};

} // namespace

std::unique_ptr<Connection> openPostgres(const std::string& url, std::string& error) {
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
    auto c = std::make_unique<PgConnection>(pg);
    try {
        c->keyed();
    } catch (const DbError& e) {
        error = std::string("cannot set up the PostgreSQL session: ") + e.what();
        return nullptr;
    }
    return c;
}

} // namespace server
