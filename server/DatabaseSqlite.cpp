// The SQLite connection: a file of its own, the development server's default.
#include "server/Database.h"

#include <sqlite3.h>

#include <map>

namespace server {

namespace {

// A database that cannot take the write now (a full disk, a file made read-only, a lock held past the
// busy timeout, a failing disk) is unavailable, and the request may come again; anything else is a
// fault of the request or the file.
[[noreturn]] void fail(sqlite3* db, int rc) {
    const int primary = rc & 0xff;
    const bool unavailable = primary == SQLITE_FULL || primary == SQLITE_READONLY || primary == SQLITE_BUSY ||
                             primary == SQLITE_LOCKED || primary == SQLITE_IOERR ||
                             primary == SQLITE_CANTOPEN;
    throw DbError(sqlite3_errmsg(db), {}, unavailable);
}

class SqliteStatement final : public Statement {
  public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
    ~SqliteStatement() override { sqlite3_finalize(s_); }

    void bind(int i, std::string_view v) override {
        check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    void bind(int i, std::int64_t v) override { check(sqlite3_bind_int64(s_, i, v)); }
    bool step() override {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, rc);
    }
    std::int64_t integer(int col) const override { return sqlite3_column_int64(s_, col); }
    bool isNull(int col) const override { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    std::string text(int col) const override {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }
    int columns() const override { return sqlite3_column_count(s_); }
    void reset() override {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail(db_, rc);
    }
    sqlite3* db_;
    sqlite3_stmt* s_;
};

class SqliteConnection final : public Connection {
  public:
    ~SqliteConnection() override {
        statements_.clear();
        if (db) sqlite3_close(db);
    }

    Dialect dialect() const override { return Dialect::Sqlite; }

    Statement& prepare(std::string_view sql) override {
        auto it = statements_.find(sql);
        if (it == statements_.end()) {
            sqlite3_stmt* s = nullptr;
            if (int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                            SQLITE_PREPARE_PERSISTENT, &s, nullptr);
                rc != SQLITE_OK)
                fail(db, rc);
            it = statements_.emplace(std::string(sql), std::make_unique<SqliteStatement>(db, s)).first;
        }
        return *it->second;
    }

    void exec(const std::string& sql) override {
        if (int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK) fail(db, rc);
    }
    std::int64_t changes() override { return sqlite3_changes(db); }
    // IMMEDIATE takes the write lock at once: two writers never both read and then both write.
    void begin(bool write) override { exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
    void commit() override { exec("COMMIT"); }
    void rollback() override { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
    // The busy timeout already waits for the other writer; a failure after it is not a race.
    bool retryable(const DbError&) const override { return false; }
    void ensureConnected() override {}
    bool inTransaction() const override { return sqlite3_get_autocommit(db) == 0; }
    std::string walFile() override {
        sqlite3_stmt* s = nullptr;
        std::string mode;
        if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            mode = text ? text : "";
        }
        sqlite3_finalize(s);
        const char* file = sqlite3_db_filename(db, "main");
        if (mode != "wal" || !file || !*file) return {};
        return std::string(file) + "-wal";
    }

    // "" when PRAGMA quick_check finds the file sound, else its first finding.
    std::string firstIntegrityProblem() {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &s, nullptr) != SQLITE_OK)
            return sqlite3_errmsg(db);
        std::string problem;
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            problem = text ? text : "";
            if (problem == "ok") problem.clear();
        } else {
            problem = sqlite3_errmsg(db);
        }
        sqlite3_finalize(s);
        return problem;
    }

    sqlite3* db = nullptr;

  private:
    std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> statements_;
};

} // namespace

std::unique_ptr<Connection> openSqlite(const std::string& path, bool wal, std::string& error, bool readOnly) {
    auto c = std::make_unique<SqliteConnection>();
    // A connection is used by one thread at a time (the writer's, or a reader's while it is taken).
    const int flags = SQLITE_OPEN_READWRITE | (readOnly ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &c->db, flags, nullptr) != SQLITE_OK) {
        error = "cannot open " + path + ": " + (c->db ? sqlite3_errmsg(c->db) : "out of memory");
        return nullptr;
    }
    // SQLite opens a file it may not write read-only without a word; every report would then fail
    // after the server said it was listening.
    if (sqlite3_db_readonly(c->db, "main") == 1) {
        error = path + " is read-only: the server must be able to write it";
        return nullptr;
    }
    try {
        // Another connection may write the same file; each waits for the other's transaction.
        sqlite3_busy_timeout(c->db, 5000);
        if (readOnly) {
            c->exec("PRAGMA query_only = ON");
            return c;
        }
        // A damaged file answers some members and fails others; better found before listening.
        if (std::string problem = c->firstIntegrityProblem(); !problem.empty()) {
            error = path + " is damaged (" + problem + "); restore it from a backup";
            return nullptr;
        }
        c->exec("PRAGMA foreign_keys = ON");
        if (wal) c->exec("PRAGMA journal_mode = WAL");
        c->exec("PRAGMA synchronous = NORMAL");
    } catch (const DbError& e) {
        error = path + ": " + e.what();
        return nullptr;
    }
    return c;
}

} // namespace server
