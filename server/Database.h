#pragma once
// The server's database access, over SQLite (a file, the development default) or PostgreSQL (a
// postgresql:// URL, shared by several server processes). Statements are cached by their SQL text,
// always a literal and never built from a request, written once with ?N parameters for both; each
// operation runs in a transaction that rolls back on any error.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace server {

struct DbError : std::runtime_error {
    DbError(const std::string& what, std::string state = {})
        : std::runtime_error(what), sqlstate(std::move(state)) {}
    // PostgreSQL's five-character error code ("40001" …), empty for SQLite.
    std::string sqlstate;
};

enum class Dialect { Sqlite, Postgres };

// One prepared statement of a connection.
class Statement {
  public:
    virtual ~Statement() = default;
    virtual void bind(int i, std::string_view v) = 0;
    virtual void bind(int i, std::int64_t v) = 0;
    virtual bool step() = 0;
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
};

std::unique_ptr<Connection> openSqlite(const std::string& path, bool wal, std::string& error);
std::unique_ptr<Connection> openPostgres(const std::string& url, std::string& error);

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

// One connection with its statements; the stores build on it.
struct Database {
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    std::unique_ptr<Connection> conn;
    std::mutex mutex;
    std::string lastError;

    // Connects to the file or URL only; false, with why in error, when it cannot.
    bool connect(const std::string& target, bool wal, std::string& error);
    // Connects and lays down the schema in one transaction, refusing a database written by a newer
    // server. wal: let readers look at an SQLite file while the server writes.
    bool open(const std::string& target, const Schema& schema, bool wal, std::string& error);

    Dialect dialect() const { return conn->dialect(); }
    void exec(const std::string& sql) { conn->exec(sql); }
    Query query(std::string_view sql) { return Query(conn->prepare(sql)); }
    std::int64_t changes() { return conn->changes(); }

    // Runs f in a transaction; nullopt, with lastError set, when it fails. A transaction that lost a
    // race with another server on the same database runs again from the start, so f must keep its
    // state inside.
    template <class F> auto transact(bool write, F&& f) -> std::optional<decltype(f())> {
        std::lock_guard lock(mutex);
        for (int attempt = 1;; ++attempt) {
            try {
                conn->ensureConnected();
                conn->begin(write);
                auto result = f();
                conn->commit();
                return result;
            } catch (const DbError& e) {
                lastError = e.what();
                try {
                    conn->rollback();
                } catch (const DbError&) {
                }
                if (attempt >= MAX_ATTEMPTS || !conn->retryable(e)) return std::nullopt;
                // Servers that lost to each other wait apart before trying again.
                std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % (200 * attempt)));
            }
        }
    }

    // Every row of a query as text, NULL as "NULL": for operators' tools and tests.
    std::vector<std::vector<std::string>> rows(const std::string& sql);

  private:
    static constexpr int MAX_ATTEMPTS = 50;
};

} // namespace server
