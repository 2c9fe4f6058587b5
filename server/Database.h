#pragma once
// The development server's SQLite access: cached prepared statements (the SQL text is always a
// literal, never built from a request) and transactions that roll back on any error.
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A cached prepared statement, reset and unbound when the query object goes away, so a statement
// left half-stepped by an error never leaks into the next use.
class Query {
  public:
    Query(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
    ~Query() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int i, std::string_view v) {
        check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Query& bind(int i, std::int64_t v) {
        check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    // true while there is a row to read.
    bool step() {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw DbError(sqlite3_errmsg(db_));
    }
    void run() {
        while (step()) {
        }
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
    bool isNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    std::string text(int col) const {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* s_;
};

// One connection with its statements; the stores build on it.
struct Database {
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* db = nullptr;
    std::mutex mutex;
    std::unordered_map<std::string_view, sqlite3_stmt*> statements;
    std::string lastError;

    ~Database() {
        for (auto& [sql, s] : statements)
            sqlite3_finalize(s);
        if (db) sqlite3_close(db);
    }

    // Opens (creating it if needed) the file and lays down the schema in one transaction; false,
    // with why in error, when it cannot. wal: let readers look while the server writes.
    bool open(const std::string& path, const char* schema, bool wal, std::string& error) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
            return false;
        }
        // SQLite opens a file it may not write read-only without a word; every report would then
        // fail after the server said it was listening.
        if (sqlite3_db_readonly(db, "main") == 1) {
            error = path + " is read-only: the server must be able to write it";
            return false;
        }
        try {
            // Another connection may write the same file; each waits for the other's transaction.
            sqlite3_busy_timeout(db, 5000);
            // A damaged file answers some members and fails others; better found before listening.
            if (std::string problem = firstIntegrityProblem(); !problem.empty()) {
                error = path + " is damaged (" + problem + "); restore it from a backup";
                return false;
            }
            exec("PRAGMA foreign_keys = ON");
            if (wal) exec("PRAGMA journal_mode = WAL");
            exec("PRAGMA synchronous = NORMAL");
            exec("BEGIN IMMEDIATE");
            exec(schema);
            exec("COMMIT");
        } catch (const DbError& e) {
            error = path + ": " + e.what();
            return false;
        }
        return true;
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

    void exec(const char* sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            std::string why = msg ? msg : sqlite3_errmsg(db);
            sqlite3_free(msg);
            throw DbError(why);
        }
    }

    // Statements are keyed by their literal: the SQL text never comes from a request.
    Query query(std::string_view sql) {
        auto it = statements.find(sql);
        if (it == statements.end()) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                   &s, nullptr) != SQLITE_OK)
                throw DbError(sqlite3_errmsg(db));
            it = statements.emplace(sql, s).first;
        }
        return Query(db, it->second);
    }

    template <class F> auto transact(bool write, F&& f) -> std::optional<decltype(f())> {
        std::lock_guard lock(mutex);
        try {
            exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
            auto result = f();
            exec("COMMIT");
            return result;
        } catch (const DbError& e) {
            lastError = e.what();
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return std::nullopt;
        }
    }
};

} // namespace server
