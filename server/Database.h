#pragma once
// The server's database access, over SQLite (a file, the development default) or PostgreSQL (a
// postgresql:// URL, shared by several server processes). Statements are cached by their SQL text,
// always a literal and never built from a request, written once with ?N parameters for both; each
// operation runs in a transaction that rolls back on any error.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pg_conn; // libpq's PGconn

namespace server {

struct DbError : std::runtime_error {
    DbError(const std::string& what, std::string state = {}, bool outage = false)
        : std::runtime_error(what), sqlstate(std::move(state)), unavailable(outage) {}
    // PostgreSQL's five-character error code ("40001" …), empty for SQLite.
    std::string sqlstate;
    // The database cannot be reached or takes no writes now (restart, lost connection, read-only,
    // full disk): the request may be sent again later. Anything else is a fault of its own.
    bool unavailable = false;
    // Nothing of the transaction reached the database (its connection was found gone at the first
    // contact): it may run again at once on a new connection.
    bool resend = false;
};

enum class Dialect { Sqlite, Postgres };

// One prepared statement of a connection.
class Statement {
  public:
    virtual ~Statement() = default;
    virtual void bind(int i, std::string_view v) = 0;
    virtual void bind(int i, std::int64_t v) = 0;
    virtual bool step() = 0;
    // Runs a statement whose rows and count the caller does not need. PostgreSQL sends it with the
    // next statement read, or the commit, in one round trip; its failure is that statement's.
    virtual void send() {
        while (step()) {
        }
        reset();
    }
    virtual std::int64_t integer(int col) const = 0;
    virtual bool isNull(int col) const = 0;
    virtual std::string text(int col) const = 0;
    // Columns of the rows the statement reads.
    virtual int columns() const = 0;
    // Forgets the bindings and any rows left, ready for the next use.
    virtual void reset() = 0;
};

class Connection {
  public:
    virtual ~Connection() = default;
    virtual Dialect dialect() const = 0;
    virtual Statement& prepare(std::string_view sql) = 0;
    virtual void exec(const std::string& sql) = 0;
    // Rows the last statement inserted, updated or deleted.
    virtual std::int64_t changes() = 0;
    virtual void begin(bool write) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // true when the failed transaction lost a race with another connection and may simply run again.
    virtual bool retryable(const DbError& e) const = 0;
    // Before a transaction: reconnects a connection the database dropped; throws when it cannot.
    virtual void ensureConnected() = 0;
    // false once the connection is known to be lost (the next transaction must connect again).
    virtual bool connected() const { return true; }
    // true between begin and commit or rollback; false also after the database rolled back by itself.
    virtual bool inTransaction() const = 0;
    // SQLite in WAL mode on a file: the log's path; "" otherwise.
    virtual std::string walFile() { return {}; }
};

// At synchronous=FULL, as every connection that commits for itself must be: its COMMIT syncs the log.
// readOnly: a reader beside the writer, which never writes and never changes the file's settings.
std::unique_ptr<Connection> openSqlite(const std::string& path, bool wal, std::string& error,
                                       bool readOnly = false);

// When an SQLite writer's log is copied into the database beside it, in pages of the log.
struct CheckpointMarks {
    int copyAt = 1000;     // pages written since the last copy
    int restartAt = 16384; // pages in the log: the writer waits while the log is started again
    // Why a copy failed, and that copying works again; from the checkpointer's thread.
    std::function<void(const std::string&)> problem;
};

// Copies an SQLite writer's log into the database on a connection and a thread of its own, so the
// writer's COMMIT never stops to do it, and keeps the log from growing without end.
class LogCheckpointer {
  public:
    virtual ~LogCheckpointer() = default;
};

// Takes the writer's connection off its own checkpoints and starts the checkpointer beside it;
// nullptr, with why in error, when its connection cannot be opened. Before the writer's thread
// starts; the checkpointer goes before the writer's connection closes.
std::unique_ptr<LogCheckpointer> checkpointBeside(Connection& writer, const std::string& path,
                                                  CheckpointMarks marks, std::string& error);
std::unique_ptr<Connection> openPostgres(const std::string& url, std::string& error);

// A libpq connection as openPostgres makes it (its timeouts, its notices quiet), for a caller that
// drives it itself (server/PgAsyncReads.h); nullptr with why.
::pg_conn* connectPostgres(const std::string& url, std::string& error);
// true when a failure of this connection, with this SQLSTATE, is the database being away (a lost
// connection, a restart, no writes taken) rather than a fault of the statement.
bool postgresOutage(::pg_conn* pg, std::string_view sqlstate);

// true for a postgresql:// (or postgres://) URL, false for an SQLite file.
bool isPostgresUrl(const std::string& target);
// The target as logs show it: a URL's password left out.
std::string shownTarget(const std::string& target);

// A statement in use: reset and unbound when the query object goes away, so a statement left
// half-stepped by an error never leaks into the next use.
class Query {
  public:
    explicit Query(Statement& s) : s_(s) {}
    ~Query() { s_.reset(); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int i, std::string_view v) {
        s_.bind(i, v);
        return *this;
    }
    Query& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
    Query& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
    Query& bind(int i, std::int64_t v) {
        s_.bind(i, v);
        return *this;
    }
    // true while there is a row to read.
    bool step() { return s_.step(); }
    void run() {
        while (step()) {
        }
    }
    // As run, when nothing after it reads changes(): the statement may travel with the next one.
    void send() { s_.send(); }
    std::int64_t integer(int col) const { return s_.integer(col); }
    bool isNull(int col) const { return s_.isNull(col); }
    std::string text(int col) const { return s_.text(col); }
    int columns() const { return s_.columns(); }

  private:
    Statement& s_;
};

// The tables of one store, written once for both databases. In the text, INTEGER is a 64-bit
// integer, {id} a generated 64-bit key and {rowid} the insertion order SQLite keeps by itself.
struct Schema {
    const char* name;     // the store's row in schema_version
    std::int64_t version; // raised with every change to tables
    const char* tables;
};

// The DDL a database of this dialect runs for the schema.
std::string schemaDdl(const Schema& schema, Dialect dialect);

// How an opened database serves its transactions.
struct DatabaseOptions {
    // PostgreSQL: connections at most, opened as requests need them; each runs one transaction.
    int connections = 16;
    // SQLite file: connections that only read, beside the one that writes.
    int readers = 4;
    // Tests: runs on the SQLite writer's sync thread before each sync of the log; false makes that
    // sync fail as a failing disk would.
    std::function<bool()> beforeLogSync;
    // PostgreSQL: batches of writes committed together (PgCommitter) under way at most, each on a
    // connection of its own; no more than half the connections.
    int writeBatches = 8;
    // Tests: runs before the COMMIT of each PostgreSQL batch of two writes or more.
    std::function<void()> beforeBatchCommit;
    // SQLite file in WAL mode: when its log is copied into the database, and what to say when that
    // fails (standard error when unset).
    CheckpointMarks logMarks;
};

class SqliteWriter;
class ConnectionPool;
class PgCommitter;

// The database of one store. Connected only (connect), it is one connection for tools and tests.
// Opened (open), it serves transactions from any number of threads at once: on PostgreSQL each
// takes a connection of a pool; on an SQLite file reads go to reader connections, which never wait
// for a write, and writes to one writer that commits the writes arriving together at once.
// PostgreSQL's writes arriving together share one connection and are committed at once too
// (PgCommitter).
struct Database {
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The connection of connect(); after open() the writer's (SQLite) or the pool's first (PostgreSQL).
    std::unique_ptr<Connection> conn;

    // Connects to the file or URL only; false, with why in error, when it cannot.
    bool connect(const std::string& target, bool wal, std::string& error);
    // Connects and lays down the schema in one transaction, refusing a database written by a newer
    // server, then starts serving transactions. wal: let readers look at an SQLite file while the
    // server writes.
    bool open(const std::string& target, const Schema& schema, bool wal, std::string& error,
              const DatabaseOptions& options = {});

    Dialect dialect() const { return dialect_; }
    // Inside transact: on the transaction's connection; outside: on conn.
    void exec(const std::string& sql) { current().exec(sql); }
    Query query(std::string_view sql) {
        counted();
        return Query(current().prepare(sql));
    }
    // A SELECT that also locks the rows it reads until the transaction ends, so that a rule which
    // reads rows and then writes them holds when several servers run it at once. SQLite's one writer
    // runs its transactions one after another and needs no lock.
    Query locking(std::string_view select);
    std::int64_t changes() { return current().changes(); }

    // Runs f in a transaction; nullopt when it fails, with why in lastError() on this thread. f may
    // run more than once (a PostgreSQL transaction that lost a race with another connection runs
    // again from the start), so it must keep its state inside. Returns only once the transaction is
    // committed for good, or not at all.
    template <class F> auto transact(bool write, F&& f) -> std::optional<decltype(f())> {
        std::optional<decltype(f())> result;
        auto body = [&] { result.emplace(f()); };
        if (run(write, Work{&body, [](void* b) { (*static_cast<decltype(body)*>(b))(); }})) return result;
        return std::nullopt;
    }

    // A read that is one statement: it runs alone, with no BEGIN or COMMIT around it, a statement
    // being a snapshot of its own. On PostgreSQL that is one round trip in place of three, which is
    // most of the cheap endpoints' time. A second query inside f is refused with a DbError: two
    // statements outside a transaction could see two different states of the database.
    template <class F> auto readOne(F&& f) -> std::optional<decltype(f())> {
        std::optional<decltype(f())> result;
        auto body = [&] { result.emplace(f()); };
        if (run(false, Work{&body, [](void* b) { (*static_cast<decltype(body)*>(b))(); }}, true))
            return result;
        return std::nullopt;
    }

    // Why the last failed transaction of this thread failed, for the log.
    static std::string lastError() { return lastFailure().what; }
    // true when it failed because the database was unavailable (the request may come again).
    static bool lastFailedUnavailable() { return lastFailure().unavailable; }

    // Every row of a query as text, NULL as "NULL": for operators' tools and tests (throws DbError).
    std::vector<std::vector<std::string>> rows(const std::string& sql);

    // SQLite: commits so far (with the transactions run, how many writes each carried), and the
    // transactions waiting for the writer.
    // PostgreSQL: the same of its write batches (a write run again alone after its batch failed is
    // not counted).
    std::int64_t commits() const;
    std::size_t queuedWrites() const;
    // SQLite: true when the writer syncs the log itself while the next batch runs (WAL on a file).
    bool syncsBesideTheWriter() const;

    // A transaction's work, called on whichever thread runs it.
    struct Work {
        void* self;
        void (*call)(void*);
        void operator()() const { call(self); }
    };

  private:
    struct Failure {
        std::string what;
        bool unavailable = false;
    };
    static Failure& lastFailure() {
        static thread_local Failure f;
        return f;
    }
    static void fail(const DbError& e) { lastFailure() = {e.what(), e.unavailable}; }
    friend class SqliteWriter;
    friend class ConnectionPool;
    friend class PgCommitter;

    // Which connection this thread's transaction of which database runs on.
    struct Active {
        const Database* db = nullptr;
        Connection* conn = nullptr;
        bool oneStatement = false; // inside readOne
        bool queried = false;      // its statement is taken
        bool lockNoWait = false;   // a later job of a PostgreSQL batch: a lock held elsewhere fails it
    };
    static Active& active() {
        static thread_local Active a;
        return a;
    }
    // Sets this thread's transaction connection for a scope.
    struct Activate {
        Activate(const Database* db, Connection* c) : saved(active()) { active() = {db, c}; }
        ~Activate() { active() = saved; }
        Active saved;
    };
    void counted() {
        Active& a = active();
        if (a.db == this && a.oneStatement && std::exchange(a.queried, true))
            throw DbError("a read of one statement ran a second one");
    }
    Connection& current() {
        const Active& a = active();
        return a.db == this && a.conn ? *a.conn : *conn;
    }

    // Connects and lays down the schema, on conn.
    bool layDown(const std::string& target, const Schema& schema, bool wal, std::string& error);
    bool run(bool write, Work work, bool oneStatement = false);
    // One transaction on one connection, rerun while it loses races; true when committed.
    bool runOn(Connection& c, bool write, Work work, bool oneStatement = false);

    static constexpr int MAX_ATTEMPTS = 50;
    Dialect dialect_ = Dialect::Sqlite;
    std::mutex mutex_; // conn, while nothing else serves the transactions
    std::unique_ptr<ConnectionPool> pool_;
    std::unique_ptr<PgCommitter> committer_;
    std::unique_ptr<SqliteWriter> writer_;
    std::unique_ptr<LogCheckpointer> checkpointer_;
    std::unique_ptr<ConnectionPool> readers_;
};

} // namespace server
