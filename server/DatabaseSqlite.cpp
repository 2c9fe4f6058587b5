// The SQLite connection: a file of its own, the development server's default.
#include "server/Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>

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

// The file opened, with the busy timeout every connection of ours waits for the others with.
std::unique_ptr<SqliteConnection> openFile(const std::string& path, bool readOnly, std::string& error) {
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
    // Another connection may write the same file; each waits for the other's transaction.
    sqlite3_busy_timeout(c->db, 5000);
    return c;
}

std::int64_t pragmaValue(SqliteConnection& c, const char* sql) {
    Query q(c.prepare(sql));
    return q.step() ? q.integer(0) : 0;
}

using Clock = std::chrono::steady_clock;

// How long a restart of the log waits for readers still looking at its frames, with the writer held
// meanwhile; a reader that holds on longer lets the writes go on for as long again before the next
// try, the log growing meanwhile.
constexpr auto READERS_WAIT = std::chrono::seconds(1);
// After a copy that failed (a full disk), the next try; after one that found another connection's
// copy under way.
constexpr auto RETRY_AFTER = std::chrono::seconds(1);
constexpr auto AFTER_ANOTHER_COPY = std::chrono::milliseconds(10);

// Copies (checkpoints) the writer's log into the database on a connection and a thread of its own:
// PASSIVE copies as the log grows, which never wait for the writer or the readers. They alone never
// let the log start again from the front under a steady stream of writes (the writer restarts it
// only when it finds every frame copied as its transaction begins), so past the restart mark the
// writer waits between two transactions while a RESTART copies the rest, waits for the readers still
// on the log, and leaves it for the writer's next COMMIT to start from the front.
class SqliteCheckpointer final : public LogCheckpointer {
  public:
    SqliteCheckpointer(sqlite3* writer, std::unique_ptr<SqliteConnection> own, CheckpointMarks marks)
        : writer_(writer), own_(std::move(own)), marks_(std::move(marks)) {
        sqlite3_busy_handler(own_->db, &SqliteCheckpointer::busy, this);
        sqlite3_wal_hook(writer_, &SqliteCheckpointer::committed, this);
        thread_ = std::thread([this] { loop(); });
    }
    ~SqliteCheckpointer() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        restarted_.notify_all();
        thread_.join();
        sqlite3_wal_hook(writer_, nullptr, nullptr);
    }

  private:
    static int committed(void* self, sqlite3*, const char*, int pages) {
        static_cast<SqliteCheckpointer*>(self)->onCommit(pages);
        return SQLITE_OK;
    }
    // Only a RESTART waits: for the readers still on the log, up to READERS_WAIT.
    static int busy(void* self, int) {
        auto* c = static_cast<SqliteCheckpointer*>(self);
        if (c->stopping_ || Clock::now() - c->started_ > READERS_WAIT) return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return 1;
    }

    // On the writer's thread after each of its COMMITs, which holds no lock of the file by then.
    void onCommit(int pages) {
        std::unique_lock lock(mutex_);
        if (pages < copiedUpTo_) copiedUpTo_ = 0; // the log started again from the front
        logPages_ = pages;
        if (pages >= marks_.restartAt && !failing_ && Clock::now() >= restartAfter_) {
            restartWanted_ = true;
            wake_.notify_one();
            restarted_.wait(lock, [&] { return !restartWanted_ || stopping_; });
            return;
        }
        if (!busy_ && due()) wake_.notify_one();
    }

    bool due() const {
        if (stopping_) return true;
        if (Clock::now() < notBefore_) return false;
        return restartWanted_ || failing_ || logPages_ - copiedUpTo_ >= marks_.copyAt;
    }

    void loop() {
        pthread_setname_np(pthread_self(), "db-checkpoint");
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!due()) {
                if (Clock::now() < notBefore_)
                    wake_.wait_until(lock, notBefore_);
                else
                    wake_.wait(lock);
            }
            if (stopping_) break;
            const bool restart = restartWanted_;
            busy_ = true;
            started_ = Clock::now();
            lock.unlock();
            int log = -1, copied = -1;
            const int rc = sqlite3_wal_checkpoint_v2(
                own_->db, "main", restart ? SQLITE_CHECKPOINT_RESTART : SQLITE_CHECKPOINT_PASSIVE, &log,
                &copied);
            const std::string why = rc == SQLITE_OK || rc == SQLITE_BUSY ? "" : sqlite3_errmsg(own_->db);
            lock.lock();
            busy_ = false;
            const std::string news = outcome(rc, log, why);
            if (restart) {
                restartWanted_ = false;
                restarted_.notify_all();
            }
            if (!news.empty()) {
                lock.unlock();
                marks_.problem(news);
                lock.lock();
            }
        }
    }

    // What the log has of the copy; returns what to tell, if anything (once for each spell).
    std::string outcome(int rc, int log, const std::string& why) {
        if (rc == SQLITE_OK) {
            copiedUpTo_ = std::max(log, 0);
            readerHeld_ = false;
            return std::exchange(failing_, false) ? "the database's log is copied into the database again"
                                                  : "";
        }
        if (rc == SQLITE_BUSY && Clock::now() - started_ < READERS_WAIT) {
            // Another connection's copy was under way (another store's on this file, a tool's).
            notBefore_ = Clock::now() + AFTER_ANOTHER_COPY;
            return {};
        }
        if (rc == SQLITE_BUSY) {
            // A reader held the log past the wait: the writes go on for a while, growing the log.
            if (log >= 0) copiedUpTo_ = log;
            restartAfter_ = Clock::now() + READERS_WAIT;
            return std::exchange(readerHeld_, true) ? ""
                                                    : "a reader has held the database's log for over a "
                                                      "second; it grows until the reader is done";
        }
        // What the log holds is safe in it (every answered write was synced there); the copy comes
        // again.
        notBefore_ = Clock::now() + RETRY_AFTER;
        return std::exchange(failing_, true) ? ""
                                             : "the database's log could not be copied into the database (" +
                                                   why + "); it grows until it can";
    }

    sqlite3* const writer_;
    const std::unique_ptr<SqliteConnection> own_;
    const CheckpointMarks marks_;
    std::mutex mutex_;
    std::condition_variable wake_, restarted_;
    std::atomic<bool> stopping_{false};
    int logPages_ = 0;   // as the writer's last COMMIT left the log
    int copiedUpTo_ = 0; // the log's pages when it was last copied
    bool busy_ = false;  // copying now
    bool restartWanted_ = false;
    bool failing_ = false, readerHeld_ = false;
    Clock::time_point started_{}, notBefore_{}, restartAfter_{};
    std::thread thread_;
};

} // namespace

std::unique_ptr<Connection> openSqlite(const std::string& path, bool wal, std::string& error, bool readOnly) {
    auto c = openFile(path, readOnly, error);
    if (!c) return nullptr;
    try {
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
        // Whoever commits here (the schema, an operator's tool) has the log synced at each COMMIT,
        // so a power cut takes back nothing committed. Only the writer whose log is synced beside it
        // runs at NORMAL (Database::open).
        c->exec("PRAGMA synchronous = FULL");
    } catch (const DbError& e) {
        error = path + ": " + e.what();
        return nullptr;
    }
    return c;
}

std::unique_ptr<LogCheckpointer> checkpointBeside(Connection& writer, const std::string& path,
                                                  CheckpointMarks marks, std::string& error) {
    auto* w = dynamic_cast<SqliteConnection*>(&writer);
    if (!w) {
        error = "the log's checkpointer needs an SQLite writer";
        return nullptr;
    }
    auto own = openFile(path, false, error);
    if (!own) return nullptr;
    try {
        // Its copies sync the log before and the database after, as at every level but OFF.
        own->exec("PRAGMA synchronous = FULL");
        // Before the hook is set: setting this takes the hook's place.
        w->exec("PRAGMA wal_autocheckpoint = 0");
        // A log that grew while a reader held it is cut back to the restart mark when it starts again.
        const std::int64_t page = pragmaValue(*w, "PRAGMA page_size");
        w->exec("PRAGMA journal_size_limit = " + std::to_string(32 + (page + 24) * marks.restartAt));
    } catch (const DbError& e) {
        error = path + ": " + e.what();
        return nullptr;
    }
    if (!marks.problem)
        marks.problem = [](const std::string& line) {
            std::fprintf(stderr, "tidewell-server: %s\n", line.c_str());
        };
    return std::make_unique<SqliteCheckpointer>(w->db, std::move(own), std::move(marks));
}

} // namespace server
