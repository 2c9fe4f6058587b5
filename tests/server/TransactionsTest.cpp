// How the store runs its transactions at once: the SQLite writer's batches (a failing write rolls
// back alone, reads never wait for a write), the rules on one member under many threads of one
// server, and requests while the PostgreSQL database restarts, drops its sessions or takes no writes.
#include "ServerHarness.h"

#include "server/Database.h"
#include "server/Store.h"

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace server_testing;

constexpr server::Schema ENTRIES{"entries", 1, R"sql(
CREATE TABLE IF NOT EXISTS entries(
    id {id},
    who TEXT NOT NULL UNIQUE,
    n INTEGER NOT NULL CHECK (n >= 0)
);
)sql"};

struct TempFile {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("tidewell-transactions-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempFile() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~TempFile() { std::filesystem::remove_all(dir); }
    std::string path() const { return (dir / "entries.db").string(); }
};

// Holds the SQLite writer inside one write until released, so the writes sent meanwhile queue up
// for one batch.
class HeldWriter {
  public:
    explicit HeldWriter(server::Database& db, std::string who = "holder") : db_(db), who_(std::move(who)) {
        thread_ = std::thread([this] {
            db_.transact(true, [this] {
                db_.query("INSERT INTO entries(who, n) VALUES (?1, 0)").bind(1, who_).run();
                holding_ = true;
                while (!released_)
                    std::this_thread::yield();
                return 0;
            });
        });
        while (!holding_)
            std::this_thread::yield();
    }
    ~HeldWriter() { release(); }
    void release() {
        released_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    server::Database& db_;
    const std::string who_;
    std::atomic<bool> holding_{false}, released_{false};
    std::thread thread_;
};

std::vector<std::string> whoIsStored(server::Database& db) {
    auto rows = db.transact(false, [&] {
        std::vector<std::string> out;
        server::Query q = db.query("SELECT who FROM entries ORDER BY who");
        while (q.step())
            out.push_back(q.text(0));
        return out;
    });
    return rows.value_or(std::vector<std::string>{"(the read failed)"});
}

TEST(GroupCommit, AFailingWriteInABatchRollsBackAloneAndTheOthersCommitTogether) {
    enum class Kind { Writes, BreaksARule, FailsItself, Throws };
    struct Case {
        const char* who;
        Kind kind;
    };
    const Case cases[] = {
        {"a", Kind::Writes},      {"b", Kind::BreaksARule}, {"c", Kind::Writes},
        {"d", Kind::FailsItself}, {"e", Kind::Writes},      {"f", Kind::Throws},
        {"g", Kind::BreaksARule}, {"h", Kind::Writes},      {"i", Kind::FailsItself},
        {"j", Kind::Writes},      {"k", Kind::Throws},      {"l", Kind::Writes},
    };
    constexpr std::size_t N = std::size(cases);
    TempFile file;
    server::Database db;
    std::string error;
    ASSERT_TRUE(db.open(file.path(), ENTRIES, true, error)) << error;

    struct Outcome {
        std::optional<int> value;
        std::string error;
        bool threw = false;
    };
    std::vector<Outcome> outcomes(N);
    std::int64_t commitsBefore = 0;
    {
        HeldWriter held(db);
        commitsBefore = db.commits();
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < N; ++i)
            threads.emplace_back([&, i] {
                const Case& c = cases[i];
                try {
                    // Each writes its row first, so a failure has work of its own to take back.
                    outcomes[i].value = db.transact(true, [&] {
                        db.query("INSERT INTO entries(who, n) VALUES (?1, 1)").bind(1, c.who).run();
                        if (c.kind == Kind::BreaksARule)
                            db.query("UPDATE entries SET n = -1 WHERE who = ?1").bind(1, c.who).run();
                        if (c.kind == Kind::FailsItself) throw server::DbError("refused by its own check");
                        if (c.kind == Kind::Throws) throw std::logic_error("a fault of the caller's");
                        return static_cast<int>(i);
                    });
                    if (!outcomes[i].value) outcomes[i].error = server::Database::lastError();
                } catch (const std::logic_error&) {
                    outcomes[i].threw = true;
                }
            });
        while (db.queuedWrites() < N)
            std::this_thread::yield();
        held.release();
        for (auto& t : threads)
            t.join();
    }

    EXPECT_EQ(db.commits() - commitsBefore, 2) << "the held write's commit, then one for all the others";
    std::vector<std::string> stored = {"holder"};
    for (std::size_t i = 0; i < N; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.who);
        EXPECT_EQ(outcomes[i].value.has_value(), c.kind == Kind::Writes);
        EXPECT_EQ(outcomes[i].threw, c.kind == Kind::Throws);
        if (c.kind == Kind::Writes) {
            EXPECT_EQ(outcomes[i].value.value_or(-1), static_cast<int>(i));
            stored.push_back(c.who);
        }
        if (c.kind == Kind::BreaksARule) {
            EXPECT_NE(outcomes[i].error.find("CHECK"), std::string::npos);
        }
        if (c.kind == Kind::FailsItself) {
            EXPECT_EQ(outcomes[i].error, "refused by its own check");
        }
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(whoIsStored(db), stored);
    EXPECT_FALSE(server::Database::lastFailedUnavailable());
}

TEST(GroupCommit, ReadsDoNotWaitForAWriteAndSeeOnlyCommittedWork) {
    TempFile file;
    server::Database db;
    std::string error;
    ASSERT_TRUE(db.open(file.path(), ENTRIES, true, error)) << error;
    ASSERT_TRUE(db.transact(true, [&] {
        db.query("INSERT INTO entries(who, n) VALUES ('before', 1)").run();
        return true;
    }));
    HeldWriter held(db);
    // A read that queued behind the write would wait for the release below; bounded, so a fault
    // fails the test instead of hanging it.
    auto read = std::async(std::launch::async, [&] { return whoIsStored(db); });
    const bool answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held.release();
    ASSERT_TRUE(answered) << "the read waited for the write";
    EXPECT_EQ(read.get(), std::vector<std::string>{"before"}) << "the held write is not committed yet";
    EXPECT_EQ(whoIsStored(db), (std::vector<std::string>{"before", "holder"}));
}

// The log's sync held by the test: the batches behind it commit meanwhile, but no write and no read
// that might have seen them is answered before it; a sync that fails is answered as a failure, and
// every write after it too.
TEST(GroupCommit, NothingIsAnsweredBeforeTheLogIsSyncedWhileTheNextBatchRuns) {
    TempFile file;
    std::mutex m;
    std::condition_variable changed;
    bool held = true, fail = false;
    int syncs = 0;
    server::DatabaseOptions options;
    options.beforeLogSync = [&] {
        std::unique_lock lock(m);
        ++syncs;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return !held; });
        return !fail;
    };
    server::Database db;
    std::string error;
    ASSERT_TRUE(db.open(file.path(), ENTRIES, true, error, options)) << error;
    ASSERT_TRUE(db.syncsBesideTheWriter());
    // "" once stored, else why it was not, as the caller hears it.
    auto write = [&](const char* who) {
        return std::async(std::launch::async, [&db, who] {
            const bool stored =
                db.transact(true, [&] {
                      db.query("INSERT INTO entries(who, n) VALUES (?1, 1)").bind(1, who).run();
                      return true;
                  }).has_value();
            if (stored) return std::string();
            return (server::Database::lastFailedUnavailable() ? "unavailable: " : "failed: ") +
                   server::Database::lastError();
        });
    };
    auto awaitCommits = [&](std::int64_t n) {
        for (int i = 0; i < 1000 && db.commits() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return db.commits() >= n;
    };
    auto pending = [](auto& f) {
        return f.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
    };

    const std::int64_t before = db.commits();
    auto first = write("first");
    ASSERT_TRUE(awaitCommits(before + 1));
    auto read = std::async(std::launch::async, [&] { return whoIsStored(db); });
    auto second = write("second");
    ASSERT_TRUE(awaitCommits(before + 2)) << "the next batch waited for the last one's sync";
    EXPECT_TRUE(pending(first)) << "a write was answered before its log was synced";
    EXPECT_TRUE(pending(second));
    EXPECT_TRUE(pending(read)) << "a read that may have seen an unsynced write was answered";
    {
        std::lock_guard lock(m);
        held = false;
        changed.notify_all();
    }
    EXPECT_EQ(first.get(), "");
    EXPECT_EQ(second.get(), "");
    const auto seen = read.get();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "first"), seen.end());

    {
        std::lock_guard lock(m);
        fail = true;
    }
    EXPECT_EQ(write("failed").get(),
              "unavailable: the database's log could not be synced: Input/output error")
        << "a write whose sync failed was answered as stored";
    EXPECT_EQ(write("after").get(), "unavailable: the database's log could not be synced: Input/output error")
        << "a write went on over a log in doubt";
}

// Many threads of one server on one member, each operation straight into one store: the rules hold
// on SQLite's batches and on PostgreSQL's pool alike.
class Transactions : public ServerHarness {
  protected:
    static constexpr int THREADS = 48;

    // Runs op on THREADS threads released together; how many returned true, and how many failed.
    std::pair<int, int> together(const std::function<std::optional<bool>(int)>& op) {
        std::atomic<int> yes{0}, failed{0};
        std::mutex m;
        std::barrier start(THREADS);
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                std::optional<bool> r = op(i);
                r ? yes += *r : ++failed;
                if (!r) {
                    std::lock_guard lock(m);
                    ADD_FAILURE() << server::Database::lastError();
                }
            });
        for (auto& t : threads)
            t.join();
        return {yes.load(), failed.load()};
    }
    std::string scalar(const std::string& sql) {
        auto rows = dbRows(sql);
        return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "?";
    }
};

TEST_F(Transactions, TransactionsOfOneServerRunAtOnce) {
    server::Database db;
    std::string error;
    ASSERT_TRUE(db.open(dbFile(), ENTRIES, true, error)) << error;
    constexpr int AT_ONCE = 4;
    struct Case {
        const char* what;
        bool write;
    };
    // SQLite has one writer by design; its reads, and PostgreSQL's reads and writes, have connections
    // of their own.
    std::vector<Case> cases = {{"reads", false}};
    if (onPostgres()) cases.push_back({"writes", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> inside{0}, sawAll{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < AT_ONCE; ++i)
            threads.emplace_back([&, i] {
                db.transact(c.write, [&] {
                    if (c.write)
                        db.query("INSERT INTO entries(who, n) VALUES (?1, 1) ON CONFLICT DO NOTHING")
                            .bind(1, "w" + std::to_string(i))
                            .run();
                    else
                        db.query("SELECT COUNT(*) FROM entries").run();
                    ++inside;
                    // Transactions taking turns would wait here for good; bounded, the test fails instead.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (inside < AT_ONCE && std::chrono::steady_clock::now() < until)
                        std::this_thread::yield();
                    sawAll += inside >= AT_ONCE;
                    return true;
                });
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(sawAll.load(), AT_ONCE);
    }
}

TEST_F(Transactions, ConcurrentOperationsOnOneMemberKeepTheRules) {
    std::string error;
    auto store = server::Store::open(dbFile(), error, 8);
    ASSERT_TRUE(store) << error;
    const std::int64_t now = clock.load();
    ASSERT_TRUE(store->registerMember("8001", "Kai", "Dee", "0812345678", now, 3));
    grantPlays("8001", 17); // 20 plays for 48 threads

    struct Case {
        const char* what;
        std::function<std::optional<bool>(int)> op;
        int granted;
        std::vector<std::pair<const char*, const char*>> rows; // query, value
    };
    const Case cases[] = {
        {"plays taken",
         [&](int) {
             auto t = store->openTicket("8001", 1, "w1", now);
             return t ? std::optional<bool>(*t == server::TicketOutcome::Granted) : std::nullopt;
         },
         20,
         {{"SELECT plays_left FROM members WHERE fbid = '8001'", "0"},
          {"SELECT COUNT(*) FROM runs WHERE fbid = '8001'", "20"},
          {"SELECT COUNT(*) FROM tickets WHERE closed_at IS NULL", "1"}}},
        {"reports on the last ticket",
         [&](int i) {
             const Report r = signedReport("8001", 1, stageWorth(100 + 10 * i), now + i);
             auto o = store->acceptReport("8001", 1, 100 + 10 * i, r.detail, {r.sault, r.detailhash}, now);
             return o ? std::optional<bool>(*o == server::ReportOutcome::Accepted) : std::nullopt;
         },
         1,
         {{"SELECT COUNT(*) FROM reports", "1"},
          {"SELECT COUNT(*) FROM report_signatures", "1"},
          {"SELECT COUNT(*) FROM week_scores", "1"},
          {"SELECT COUNT(*) FROM tickets WHERE closed_at IS NULL", "0"}}},
        {"invitations",
         [&](int i) {
             const std::vector<std::string> friends =
                 i % 2 ? std::vector<std::string>{"f1", "f2", "f3"} : std::vector<std::string>{"f3", "f4"};
             auto g = store->recordInvitations("8001", friends, now, 3, 1, 2);
             return g ? std::optional<bool>(*g > 0) : std::nullopt;
         },
         -1, // the two plays may come in one grant or two
         {{"SELECT invitation_plays FROM members WHERE fbid = '8001'", "2"},
          {"SELECT plays_left FROM members WHERE fbid = '8001'", "2"},
          {"SELECT COUNT(*) FROM invitations", "4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [granted, failed] = together(c.op);
        EXPECT_EQ(failed, 0);
        if (c.granted >= 0) {
            EXPECT_EQ(granted, c.granted);
        } else {
            EXPECT_GE(granted, 1);
            EXPECT_LE(granted, 2);
        }
        for (const auto& [sql, value] : c.rows)
            EXPECT_EQ(scalar(sql), value) << sql;
    }
}

// PostgreSQL's writes commit in batches. A test database runs as few batches at once as the test
// asks; each is kept busy by a write held inside its transaction (HeldWriter), so the writes sent
// meanwhile queue up, in the order sent, and run together once it is released. SQLite's one writer
// is GroupCommit's.
std::unique_ptr<server::Database> openBatched(const std::string& url, int batches,
                                              std::function<void()> beforeCommit = {}) {
    auto db = std::make_unique<server::Database>();
    server::DatabaseOptions options;
    options.connections = 2 * batches + 2;
    options.writeBatches = batches;
    options.beforeBatchCommit = std::move(beforeCommit);
    std::string error;
    if (!db->open(url, ENTRIES, true, error, options)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return db;
}

// Each write on a thread of its own, sent once the one before it is queued.
void queueInOrder(server::Database& db, std::vector<std::thread>& threads, std::size_t n,
                  const std::function<void(std::size_t)>& write) {
    const std::size_t before = db.queuedWrites();
    for (std::size_t i = 0; i < n; ++i) {
        threads.emplace_back([write, i] { write(i); });
        while (db.queuedWrites() < before + i + 1)
            std::this_thread::yield();
    }
}

TEST_F(Transactions, PostgresWritesQueuedTogetherCommitOnceAndEachFailureIsItsOwn) {
    enum Kind { W, BreaksARule, FailsItself, Throws };
    struct Batch {
        const char* what;
        std::vector<Kind> jobs;
        int commits; // of batches, once the held one is over; -1: its jobs ran again alone
    };
    const Batch batches[] = {
        {"every job writes", {W, W, W, W, W, W}, 1},
        {"more than a batch holds", std::vector<Kind>(40, W), 2},
        {"a rule broken, a failure and an exception among them",
         {W, BreaksARule, W, FailsItself, W, Throws, W, W},
         -1},
        {"the first job fails", {BreaksARule, W, W}, -1},
    };
    if (!onPostgres()) GTEST_SKIP() << "PostgreSQL's batches";
    auto db = openBatched(dbFile(), 1);
    ASSERT_TRUE(db);
    for (std::size_t b = 0; b < std::size(batches); ++b) {
        const Batch& batch = batches[b];
        SCOPED_TRACE(batch.what);
        const std::size_t n = batch.jobs.size();
        auto who = [&](std::size_t i) { return "b" + std::to_string(b) + "-" + std::to_string(100 + i); };
        struct Outcome {
            std::optional<int> value;
            std::string error;
            bool unavailable = false, threw = false;
        };
        std::vector<Outcome> outcomes(n);
        std::int64_t commitsBefore = 0;
        {
            HeldWriter held(*db, "holder" + std::to_string(b));
            commitsBefore = db->commits();
            std::vector<std::thread> threads;
            queueInOrder(*db, threads, n, [&](std::size_t i) {
                const Kind kind = batch.jobs[i];
                try {
                    // Each writes its row first, so a failure has work of its own to take back.
                    outcomes[i].value = db->transact(true, [&] {
                        db->query("INSERT INTO entries(who, n) VALUES (?1, 1)").bind(1, who(i)).send();
                        if (kind == BreaksARule)
                            db->query("UPDATE entries SET n = -1 WHERE who = ?1").bind(1, who(i)).send();
                        if (kind == FailsItself) throw server::DbError("refused by its own check");
                        if (kind == Throws) throw std::logic_error("a fault of the caller's");
                        return static_cast<int>(i);
                    });
                    if (!outcomes[i].value) {
                        outcomes[i].error = server::Database::lastError();
                        outcomes[i].unavailable = server::Database::lastFailedUnavailable();
                    }
                } catch (const std::logic_error&) {
                    outcomes[i].threw = true;
                }
            });
            held.release();
            for (auto& t : threads)
                t.join();
        }
        if (batch.commits >= 0) {
            EXPECT_EQ(db->commits() - commitsBefore, 1 + batch.commits)
                << "the held write's, then the batches'";
        }
        std::vector<std::string> stored;
        for (std::size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(who(i));
            const Kind kind = batch.jobs[i];
            EXPECT_EQ(outcomes[i].value.has_value(), kind == W);
            EXPECT_EQ(outcomes[i].value.value_or(static_cast<int>(i)), static_cast<int>(i));
            EXPECT_EQ(outcomes[i].threw, kind == Throws);
            EXPECT_FALSE(outcomes[i].unavailable);
            if (kind == W) stored.push_back(who(i));
            if (kind == BreaksARule) {
                EXPECT_NE(outcomes[i].error.find("check constraint"), std::string::npos) << outcomes[i].error;
            }
            if (kind == FailsItself) {
                EXPECT_EQ(outcomes[i].error, "refused by its own check");
            }
        }
        auto rows = db->transact(false, [&] {
            std::vector<std::string> out;
            server::Query q = db->query("SELECT who FROM entries WHERE who LIKE ?1 ORDER BY who");
            q.bind(1, "b" + std::to_string(b) + "-%");
            while (q.step())
                out.push_back(q.text(0));
            return out;
        });
        EXPECT_EQ(rows.value_or(std::vector<std::string>{"(the read failed)"}), stored);
    }
}

// Jobs of one batch on one row see each other's work, as one after another alone would: the count
// never goes below zero and the one-time write is made once.
TEST_F(Transactions, PostgresJobsOnOneRowInOneBatchKeepItsRules) {
    struct Case {
        const char* what;
        std::int64_t start;
        const char* write; // guarded, on the row 'shared'
        int granted;
        const char* left;
    };
    const Case cases[] = {
        {"taking plays", 5, "UPDATE entries SET n = n - 1 WHERE who = 'shared' AND n > 0", 5, "0"},
        {"closing a ticket once", 1, "UPDATE entries SET n = 0 WHERE who = 'shared' AND n = 1", 1, "0"},
    };
    if (!onPostgres()) GTEST_SKIP() << "PostgreSQL's batches";
    auto db = openBatched(dbFile(), 1);
    ASSERT_TRUE(db);
    constexpr std::size_t JOBS = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(db->transact(true, [&] {
            db->query("DELETE FROM entries").run();
            db->query("INSERT INTO entries(who, n) VALUES ('shared', ?1)").bind(1, c.start).run();
            return true;
        }));
        std::atomic<int> granted{0}, failed{0};
        std::int64_t commitsBefore = 0;
        {
            HeldWriter held(*db);
            commitsBefore = db->commits();
            std::vector<std::thread> threads;
            queueInOrder(*db, threads, JOBS, [&](std::size_t i) {
                auto r = db->transact(true, [&] {
                    db->locking("SELECT n FROM entries WHERE who = 'shared'").send();
                    db->query(c.write).run();
                    if (db->changes() != 1) return false;
                    db->query("INSERT INTO entries(who, n) VALUES (?1, 1)")
                        .bind(1, "granted" + std::to_string(i))
                        .send();
                    return true;
                });
                r ? granted += *r : ++failed;
            });
            held.release();
            for (auto& t : threads)
                t.join();
        }
        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(db->commits() - commitsBefore, 2) << "the held write's, then one for the batch";
        EXPECT_EQ(granted.load(), c.granted);
        EXPECT_EQ(scalar("SELECT n FROM entries WHERE who = 'shared'"), c.left);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM entries WHERE who LIKE 'granted%'"),
                  std::to_string(c.granted));
    }
}

// The connection lost at the COMMIT: whether the batch arrived is not known, so every job is told the
// database is unavailable and none is run again (a commit that did arrive would be made twice).
TEST_F(Transactions, PostgresBatchWhoseCommitIsLostAnswersEveryJobUnavailable) {
    if (!onPostgres()) GTEST_SKIP() << "PostgreSQL's batches";
    std::atomic<bool> cut{false};
    auto db = openBatched(dbFile(), 1, [&] {
        if (cut.exchange(false))
            maintenance->rows(
                "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE datname = '" +
                postgresDb + "'");
    });
    ASSERT_TRUE(db);
    constexpr std::size_t JOBS = 5;
    std::vector<std::optional<bool>> outcomes(JOBS);
    std::vector<bool> unavailable(JOBS);
    {
        HeldWriter held(*db);
        std::vector<std::thread> threads;
        queueInOrder(*db, threads, JOBS, [&](std::size_t i) {
            outcomes[i] = db->transact(true, [&] {
                db->query("INSERT INTO entries(who, n) VALUES (?1, 1)")
                    .bind(1, "lost" + std::to_string(i))
                    .send();
                return true;
            });
            unavailable[i] = !outcomes[i] && server::Database::lastFailedUnavailable();
        });
        cut = true;
        held.release();
        for (auto& t : threads)
            t.join();
    }
    for (std::size_t i = 0; i < JOBS; ++i) {
        EXPECT_FALSE(outcomes[i].has_value()) << i;
        EXPECT_TRUE(unavailable[i]) << i;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM entries WHERE who LIKE 'lost%'"), "0");
    // The connections reconnect by themselves.
    EXPECT_TRUE(db->transact(true, [&] {
        db->query("INSERT INTO entries(who, n) VALUES ('after', 1)").run();
        return true;
    }));
}

// Two batches that each lock two rows, in opposite orders. Had the second job of each waited for the
// other's lock, they would wait on each other until PostgreSQL looked for a deadlock (here after a
// minute); a later job's lock fails at once instead, and its batch runs again alone.
TEST_F(Transactions, PostgresBatchesLockingTwoRowsInOppositeOrdersNeverWaitOnEachOther) {
    if (!onPostgres()) GTEST_SKIP() << "PostgreSQL's batches";
    maintenance->exec("ALTER DATABASE " + postgresDb + " SET deadlock_timeout = '60s'");
    auto db = openBatched(dbFile(), 2);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->transact(true, [&] {
        db->query("INSERT INTO entries(who, n) VALUES ('x', 0), ('y', 0)").run();
        return true;
    }));
    std::atomic<bool> aLocked{false}, bLocked{false};
    auto awaitFlag = [](const std::atomic<bool>& flag) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!flag && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    };
    std::atomic<int> done{0}, committed{0};
    // first: the row this job locks; then, for a batch's first job, the flag it raises once it has the
    // lock and the one it waits for, so both batches hold their first row before either goes on.
    auto job = [&](const char* row, std::atomic<bool>* raise, std::atomic<bool>* await) {
        return [&, row, raise, await](std::size_t) {
            auto r = db->transact(true, [&] {
                db->locking("SELECT n FROM entries WHERE who = ?1").bind(1, row).run();
                if (raise) *raise = true;
                if (await) awaitFlag(*await);
                db->query("UPDATE entries SET n = n + 1 WHERE who = ?1").bind(1, row).send();
                return true;
            });
            committed += r.value_or(false);
            ++done;
        };
    };
    std::vector<std::thread> threads;
    {
        HeldWriter heldA(*db, "holderA");
        HeldWriter heldB(*db, "holderB");
        queueInOrder(*db, threads, 1, job("x", &aLocked, &bLocked));
        queueInOrder(*db, threads, 1, job("y", nullptr, nullptr));
        heldA.release();
        awaitFlag(aLocked);
        queueInOrder(*db, threads, 1, job("y", &bLocked, &aLocked));
        queueInOrder(*db, threads, 1, job("x", nullptr, nullptr));
        heldB.release();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done < 4 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(done.load(), 4) << "the batches waited on each other's locks";
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(committed.load(), 4);
    EXPECT_EQ(scalar("SELECT n FROM entries WHERE who = 'x'"), "2");
    EXPECT_EQ(scalar("SELECT n FROM entries WHERE who = 'y'"), "2");
}

// One handler thread, and registrations held on a lock the test takes on the database: each waits
// on the database, which leaves the handler free for the read that comes after them.
TEST_F(Transactions, AReadIsAnsweredWhileWritesWaitOnTheDatabase) {
    startServer(TEST_CAMPAIGN, [](server::ServerOptions& o) {
        o.handlers = 1;
        // The read on the handler too: on its loop it would wait for no handler at all.
        o.loopReads = false;
    });
    ASSERT_TRUE(registerMember("reader"));
    server::Database holder;
    std::string error;
    ASSERT_TRUE(holder.connect(dbFile(), false, error)) << error;
    if (onPostgres()) {
        holder.exec("BEGIN");
        holder.exec("LOCK TABLE members IN EXCLUSIVE MODE"); // reads go on, writes wait
    } else {
        holder.exec("BEGIN IMMEDIATE");
    }
    constexpr int WRITES = 6;
    std::vector<std::future<bool>> writes;
    for (int i = 0; i < WRITES; ++i)
        writes.push_back(std::async(std::launch::async, [this, i] {
            httplib::Client c("127.0.0.1", srv->port());
            auto res = c.Post("/register.php",
                              "fbid=held" + std::to_string(i) +
                                  "&firstname=Kai&lastname=Dee&phone=0812345678&device=22",
                              "application/x-www-form-urlencoded");
            return res && res->status == 200 && res->body.find("\"status\":\"true\"") != std::string::npos;
        }));
    // The writes reach the database first; the read must not queue behind them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto read = std::async(std::launch::async, [this] {
        httplib::Client c("127.0.0.1", srv->port());
        c.set_read_timeout(5, 0);
        auto res = c.Post("/checkgame.php", "fbid=reader&device=22", "application/x-www-form-urlencoded");
        return res ? res->status : -1;
    });
    const bool answered = read.wait_for(std::chrono::milliseconds(1500)) == std::future_status::ready;
    holder.exec("ROLLBACK");
    ASSERT_TRUE(answered) << "the read waited for the writes held on the database";
    EXPECT_EQ(read.get(), 200);
    for (int i = 0; i < WRITES; ++i)
        EXPECT_TRUE(writes[static_cast<std::size_t>(i)].get()) << "held" << i;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM members WHERE fbid LIKE 'held%'"), std::to_string(WRITES));
}

// The server under load on a PostgreSQL cluster of this suite's own, which the tests restart and
// reconfigure; only in the PostgreSQL run.
// The cheap reads go to the database as one statement with no transaction around it: still the
// database's answer every time, a second statement refused rather than run on another snapshot, and
// a connection the database dropped since (a restart) found and replaced at the statement itself.
TEST_F(Transactions, AReadOfOneStatementAnswersFromTheDatabaseAndRefusesASecond) {
    server::Database db;
    std::string error;
    ASSERT_TRUE(db.open(dbFile(), ENTRIES, true, error)) << error;
    auto count = [&] {
        return db.readOne([&] {
            server::Query q = db.query("SELECT COUNT(*) FROM entries");
            return q.step() ? q.integer(0) : -1;
        });
    };
    struct Case {
        const char* what;
        std::function<void()> before;
        std::function<std::optional<std::int64_t>()> read;
        std::optional<std::int64_t> expected;
    };
    int written = 0;
    auto write = [&] {
        ASSERT_TRUE(db.transact(true, [&] {
            db.query("INSERT INTO entries(who, n) VALUES (?1, 1)")
                .bind(1, "e" + std::to_string(written))
                .run();
            return true;
        }));
        ++written;
    };
    std::vector<Case> cases = {
        {"a fresh database", [] {}, count, 0},
        {"a write just committed", write, count, 1},
        {"two statements", [] {},
         [&] {
             return db.readOne([&] {
                 db.query("SELECT COUNT(*) FROM entries").run();
                 server::Query q = db.query("SELECT MAX(n) FROM entries");
                 return q.step() ? q.integer(0) : -1;
             });
         },
         std::nullopt},
    };
    if (onPostgres())
        cases.push_back({"its sessions cut, as a restart does",
                         [&] {
                             write();
                             maintenance->rows(
                                 "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                                 postgresDb + "'");
                         },
                         count, 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.before());
        EXPECT_EQ(c.read(), c.expected) << server::Database::lastError();
        if (!c.expected) {
            EXPECT_NE(server::Database::lastError().find("second"), std::string::npos);
        }
    }
}

class Outage : public ServerHarness {
  protected:
    static void SetUpTestSuite() {
        if (!std::getenv("TIDEWELL_TEST_POSTGRES")) return;
        clusterDir() = std::filesystem::temp_directory_path() / ("tw-outage-" + std::to_string(::getpid()));
        std::string out;
        if (FILE* p = ::popen(
                ("bash " TIDEWELL_SOURCE_DIR "/scripts/postgres.sh start " + clusterDir().string()).c_str(),
                "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p))
                out += buf;
            ::pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        ownCluster() = out.starts_with("postgresql://") ? out : "";
    }
    static void TearDownTestSuite() {
        if (clusterDir().empty()) return;
        cluster("stop");
        std::filesystem::remove_all(clusterDir());
    }
    static bool cluster(const std::string& command) {
        return std::system(("bash " TIDEWELL_SOURCE_DIR "/scripts/postgres.sh " + command + " " +
                            clusterDir().string() + " >/dev/null 2>&1")
                               .c_str()) == 0;
    }
    static std::filesystem::path& clusterDir() {
        static std::filesystem::path d;
        return d;
    }
    static std::string& ownCluster() {
        static std::string url;
        return url;
    }
    std::string clusterUrl() const override { return ownCluster(); }

    void SetUp() override {
        if (!std::getenv("TIDEWELL_TEST_POSTGRES"))
            GTEST_SKIP() << "a PostgreSQL outage; the postgres run has it";
        ASSERT_FALSE(ownCluster().empty()) << "the suite's own cluster did not start";
        ServerHarness::SetUp();
    }

    void cutSessions() {
        maintenance->rows("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                          postgresDb + "'");
    }

    struct Load {
        std::atomic<int> answered{0}, unavailable{0}, otherStatus{0}, noAnswer{0}, withoutRetryAfter{0};
        std::atomic<int> acceptedAfter{0}; // reports accepted once the fault was over
        std::atomic<long> slowestMs{0};
        std::vector<int> accepted; // reports answered "true", member by member
    };
};

TEST_F(Outage, RequestsAreAnsweredAtOnceDuringAnOutageAndNothingAnsweredIsLost) {
    ASSERT_NO_FATAL_FAILURE(startServer(TEST_CAMPAIGN, [](server::ServerOptions& o) { o.workers = 8; }));
    constexpr int MEMBERS = 8;
    for (int i = 0; i < MEMBERS; ++i) {
        ASSERT_TRUE(registerMember("90" + std::to_string(i)));
        grantPlays("90" + std::to_string(i), 100000);
    }
    struct Case {
        const char* fault;
        std::function<void()> begin, end;
        bool readsAnswered; // a read during the fault is answered 200
    };
    const Case cases[] = {
        {"a restart of the database", [] { ASSERT_TRUE(cluster("restart")); },
         [&] {
             // The test's own session went with the restart too.
             maintenance = std::make_unique<server::Database>();
             std::string error;
             ASSERT_TRUE(maintenance->connect(ownCluster(), false, error)) << error;
         },
         false},
        {"every session cut", [&] { cutSessions(); }, [] {}, false},
        {"a database that takes no writes",
         [&] {
             maintenance->exec("ALTER DATABASE " + postgresDb + " SET default_transaction_read_only = on");
             cutSessions();
         },
         [&] {
             maintenance->exec("ALTER DATABASE " + postgresDb + " RESET default_transaction_read_only");
             cutSessions();
         },
         true},
    };
    std::vector<std::atomic<int>> sent(MEMBERS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Load load;
        load.accepted.assign(MEMBERS, 0);
        std::atomic<bool> faultOver{false}, stop{false};
        std::vector<std::thread> threads;
        for (int m = 0; m < MEMBERS; ++m)
            threads.emplace_back([&, m] {
                httplib::Client mine("127.0.0.1", srv->port());
                mine.set_read_timeout(30, 0);
                const std::string fbid = "90" + std::to_string(m);
                while (!stop) {
                    const int seq = sent[static_cast<std::size_t>(m)]++;
                    const bool after = faultOver;
                    const auto t0 = std::chrono::steady_clock::now();
                    auto res = mine.Post("/playgame.php",
                                         body({{"fbid", fbid},
                                               {"command", "1"},
                                               {"team_id", "t1"},
                                               {"player_id", "0"},
                                               {"week_id", "w1"},
                                               {"device", "22"}}),
                                         "application/x-www-form-urlencoded");
                    if (res && res->status == 200) {
                        // A sault and score of its own each time: never a replay of an earlier report.
                        const Report r = signedReport(fbid, 1, stageWorth(10 * (1 + seq / 599)),
                                                      clock.load() - 299 + seq % 599);
                        res = mine.Post("/mobilescore.php", body(r.fields()),
                                        "application/x-www-form-urlencoded");
                    }
                    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - t0)
                                                          .count());
                    load.slowestMs = std::max(load.slowestMs.load(), ms);
                    if (!res) {
                        ++load.noAnswer;
                        continue;
                    }
                    if (res->status == 503) {
                        ++load.unavailable;
                        if (res->get_header_value("Retry-After").empty()) ++load.withoutRetryAfter;
                    } else if (res->status != 200) {
                        ++load.otherStatus;
                    } else if (res->body.find("\"status\":\"true\"") != std::string::npos) {
                        ++load.answered;
                        ++load.accepted[static_cast<std::size_t>(m)];
                        if (after) ++load.acceptedAfter;
                    }
                }
            });
        while (load.answered < 50)
            std::this_thread::yield();
        c.begin();
        if (c.readsAnswered) {
            // Once the writes are refused, a read is still answered.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (load.unavailable == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(checkgame("900")["status"], "true");
        }
        c.end();
        faultOver = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (load.acceptedAfter < 50 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
        for (auto& t : threads)
            t.join();

        EXPECT_EQ(load.noAnswer.load(), 0);
        EXPECT_EQ(load.otherStatus.load(), 0) << "an outage is 503, never 500";
        EXPECT_EQ(load.withoutRetryAfter.load(), 0);
        EXPECT_LT(load.slowestMs.load(), 5000) << "a request waited on the dead database";
        if (c.readsAnswered) {
            EXPECT_GT(load.unavailable.load(), 0);
        }
        EXPECT_GE(load.acceptedAfter.load(), 50) << "the server carries on by itself";
        for (int m = 0; m < MEMBERS; ++m) {
            const std::string fbid = "90" + std::to_string(m);
            const auto rows = dbRows("SELECT COUNT(*) FROM reports r JOIN tickets t ON t.id = r.ticket_id "
                                     "JOIN runs u ON u.id = t.run_id WHERE u.fbid = '" +
                                     fbid + "'");
            ASSERT_EQ(rows.size(), 1u);
            // Every report answered is stored; one whose commit's answer was lost with the session
            // may be stored without having been answered.
            EXPECT_GE(std::stoll(rows[0][0]), load.accepted[static_cast<std::size_t>(m)]) << fbid;
        }
        EXPECT_EQ(dbRows("SELECT COUNT(*) FROM reports r LEFT JOIN report_signatures s ON s.report_id = r.id "
                         "WHERE s.report_id IS NULL"),
                  (std::vector<std::vector<std::string>>{{"0"}}))
            << "a report stored without its signature";
        EXPECT_EQ(dbRows("SELECT SUM(plays_left) + (SELECT COUNT(*) FROM runs) FROM members"),
                  (std::vector<std::vector<std::string>>{{std::to_string(MEMBERS * (3 + 100000))}}))
            << "a play taken without its run";
    }
}

TEST_F(Outage, TheDevelopmentFacebookIsUnavailableLikeTheCampaignWhileTheDatabaseIsAway) {
    // The development Facebook plays a campaign that names its users.
    nlohmann::json campaign = nlohmann::json::parse(TEST_CAMPAIGN);
    campaign["facebook"] = {{"users", {{{"id", "9101"}, {"name", "Somchai Jaidee"}}}}};
    ASSERT_NO_FATAL_FAILURE(startServer(campaign.dump()));
    ASSERT_TRUE(registerMember("9101"));
    const std::string appToken = std::string(APP_ID) + "|" + CLIENT_TOKEN;
    auto post = [&](const std::string& path, const Fields& form) {
        return client->Post(path.c_str(), body(form), "application/x-www-form-urlencoded");
    };
    auto deviceLogin = [&] {
        return post("/graph/device/login", {{"access_token", appToken}, {"scope", "email"}});
    };
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
    };
    const Case cases[] = {
        {"a device login asked (a write)", deviceLogin},
        {"a token looked up (a read)",
         [&] { return client->Get("/graph/me?access_token=EAAG0123456789abcdef"); }},
        {"a code answered on the device page",
         [&] {
             return post("/www/device", {{"user_code", "ABCD2345"}, {"action", "approve"}});
         }},
        {"a friend's request reported to the campaign",
         [&] {
             return post("/updateinvitefriend.php", {{"fbid", "9101"},
                                                     {"friendid", "9102"},
                                                     {"status", "1"},
                                                     {"full_request_id", "502000000000001_9102"},
                                                     {"device", "22"}});
         }},
    };
    maintenance->exec("ALTER DATABASE " + postgresDb + " ALLOW_CONNECTIONS false");
    cutSessions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = c.send();
        ASSERT_TRUE(res) << "an answer, not a hang";
        EXPECT_EQ(res->status, 503) << res->body;
        EXPECT_EQ(res->get_header_value("Retry-After"), "2");
    }
    maintenance->exec("ALTER DATABASE " + postgresDb + " ALLOW_CONNECTIONS true");
    auto res = deviceLogin();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << "back by itself: " << res->body;
    // Nothing of the refused requests was stored.
    EXPECT_EQ(dbRows("SELECT COUNT(*) FROM friend_requests"), (std::vector<std::vector<std::string>>{{"0"}}));
}

// The reads in flight on a loop's own connection when its session is cut are answered 503 at once,
// as the handlers would answer them, and so is every one a restart catches before its rows; the loop's
// own connection then comes back by itself.
TEST_F(Outage, ALoopsReadsInFlightWhenItsConnectionGoesAreReadAgainByTheHandlersAndTheLoopReadsAgain) {
    ASSERT_NO_FATAL_FAILURE(startServer(TEST_CAMPAIGN, [](server::ServerOptions& o) { o.workers = 1; }));
    ASSERT_TRUE(registerMember("950"));
    const std::string answer = R"({"count":"3","status":"true"})";
    auto checkgameOnLoop = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            const std::uint64_t before = srv->loopReads();
            auto res = client->Post("/checkgame.php", body({{"fbid", "950"}, {"device", "22"}}),
                                    "application/x-www-form-urlencoded");
            if (res && srv->loopReads() > before) return res->status == 200 && res->body == answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    struct Case {
        const char* fault;
        // Only the loop's session goes, so the database is there for the handlers: every read is
        // answered with its rows. A restart may still be under way when they read: 503 or rows.
        bool sessionOnly;
    };
    const Case cases[] = {{"the loop's session cut", true}, {"a restart of the database", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(checkgameOnLoop()) << "the loop does not read";
        // The members locked: the reads sent now wait on the database, all in flight on the loop.
        server::Database holder;
        std::string error;
        ASSERT_TRUE(holder.connect(dbFile(), false, error)) << error;
        holder.exec("BEGIN");
        holder.exec("LOCK TABLE members IN ACCESS EXCLUSIVE MODE");
        constexpr int CLIENTS = 8;
        const std::uint64_t before = srv->loopReads();
        const std::size_t logged = logs().size();
        std::vector<std::future<std::pair<int, std::string>>> answers;
        for (int i = 0; i < CLIENTS; ++i)
            answers.push_back(std::async(std::launch::async, [port = srv->port()] {
                httplib::Client mine("127.0.0.1", port);
                mine.set_read_timeout(30, 0);
                auto res = mine.Post("/checkgame.php", body({{"fbid", "950"}, {"device", "22"}}),
                                     "application/x-www-form-urlencoded");
                if (!res) return std::pair{0, std::string()};
                return std::pair{res->status,
                                 res->status == 503 ? res->get_header_value("Retry-After") : res->body};
            }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (c.sessionOnly) {
            // Only the loop's session waits on the lock: every request went to the loop.
            EXPECT_EQ(maintenance
                          ->rows("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                                 postgresDb + "' AND wait_event_type = 'Lock'")
                          .size(),
                      1u);
            // The handlers' reads wait on the same lock until it goes.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            holder.exec("ROLLBACK");
        } else {
            ASSERT_TRUE(cluster("restart"));
        }
        int unavailable = 0;
        for (auto& a : answers) {
            ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready)
                << "a read left hanging";
            const auto [status, text] = a.get();
            if (status == 503) {
                ++unavailable;
                EXPECT_EQ(text, "2") << "Retry-After";
            } else {
                EXPECT_EQ(status, 200);
                EXPECT_EQ(text, answer);
            }
        }
        if (c.sessionOnly) {
            EXPECT_EQ(unavailable, 0) << "a read answered 503 while the database was there";
        } else {
            // The test's own session went with the restart too.
            maintenance = std::make_unique<server::Database>();
            ASSERT_TRUE(maintenance->connect(ownCluster(), false, error)) << error;
        }
        // Every one is answered once, by the loop or by a handler, and logged as answered.
        int loggedAnswers = 0, loggedUnavailable = 0;
        const auto lines = logs();
        for (std::size_t i = logged; i < lines.size(); ++i) {
            if (!lines[i].starts_with("POST /checkgame.php ") ||
                lines[i].find(" fbid=950 ") == std::string::npos)
                continue;
            ++loggedAnswers;
            if (lines[i].starts_with("POST /checkgame.php 503 ")) ++loggedUnavailable;
        }
        EXPECT_EQ(loggedAnswers, CLIENTS);
        EXPECT_EQ(loggedUnavailable, unavailable);
        if (c.sessionOnly) {
            EXPECT_EQ(srv->loopReads(), before) << "the loop answered a read it lost";
        }
        EXPECT_TRUE(checkgameOnLoop()) << "the loop's own connection never came back";
    }
}
} // namespace
