// The SQLite file's log beside the writer: copied into the database by a checkpointer of its own,
// kept to a bounded size while a reader holds it, nothing answered lost when the writer is killed
// or when the copies cannot write the database; and each kind of connection syncing as its commits
// need.
#include "server/Database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A row a page: every write adds pages of its own to the log.
constexpr server::Schema ROWS{"rows", 1, R"sql(
CREATE TABLE IF NOT EXISTS rows(
    id INTEGER PRIMARY KEY,
    payload TEXT NOT NULL
);
)sql"};
const std::string PAYLOAD(3000, 'x');

constexpr int COPY_AT = 64, RESTART_AT = 256;
// A log at the restart mark, with one batch of writes past it.
constexpr std::uintmax_t LOG_BOUND = 32 + (RESTART_AT + 64) * (4096 + 24);

struct TempDb {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("tidewell-storagelog-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDb() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~TempDb() { std::filesystem::remove_all(dir); }
    std::string path() const { return (dir / "rows.db").string(); }
    std::string log() const { return path() + "-wal"; }
};

server::DatabaseOptions smallMarks(std::function<void(const std::string&)> problem = [](const std::string&) {
}) {
    server::DatabaseOptions o;
    o.logMarks.copyAt = COPY_AT;
    o.logMarks.restartAt = RESTART_AT;
    o.logMarks.problem = std::move(problem);
    return o;
}

bool insert(server::Database& db, std::int64_t id) {
    return db
        .transact(
            true,
            [&] {
                db.query("INSERT INTO rows(id, payload) VALUES (?1, ?2)").bind(1, id).bind(2, PAYLOAD).run();
                return true;
            })
        .has_value();
}

std::set<std::int64_t> storedIds(const std::string& path) {
    server::Database db;
    std::string error;
    std::set<std::int64_t> ids;
    if (!db.open(path, ROWS, true, error)) {
        ADD_FAILURE() << error;
        return ids;
    }
    db.transact(false, [&] {
        server::Query q = db.query("SELECT id FROM rows");
        while (q.step())
            ids.insert(q.integer(0));
        return true;
    });
    return ids;
}

// The log's largest size while it runs, sampled every millisecond.
class LogWatch {
  public:
    explicit LogWatch(std::string file) : file_(std::move(file)), thread_([this] { run(); }) {}
    ~LogWatch() { stop(); }
    std::uintmax_t stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return largest_;
    }

  private:
    void run() {
        while (!done_) {
            std::error_code ec;
            const std::uintmax_t size = std::filesystem::file_size(file_, ec);
            if (!ec) largest_ = std::max(largest_.load(), size);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::string file_;
    std::atomic<bool> done_{false};
    std::atomic<std::uintmax_t> largest_{0};
    std::thread thread_;
};

// A writer process of eight threads writes until it is killed, telling each write it was answered;
// meanwhile another process holds a snapshot of the log for half a second. The log stays near its
// restart mark all along (writes wait for the reader rather than grow it), though the writes add
// many times that much to it; and every write answered is in the file after the kill.
TEST(StorageLog, StaysBoundedWhileAReaderHoldsItAndAKilledWriterLosesNothingAnswered) {
    TempDb file;
    {
        server::Database created;
        std::string error;
        ASSERT_TRUE(created.open(file.path(), ROWS, true, error)) << error;
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        server::Database db;
        std::string error;
        if (!db.open(file.path(), ROWS, true, error, smallMarks())) ::_exit(2);
        std::atomic<std::int64_t> next{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < 8; ++t)
            writers.emplace_back([&] {
                for (;;) {
                    const std::int64_t id = next++;
                    if (insert(db, id) && ::write(fds[1], &id, sizeof id) != sizeof id) ::_exit(3);
                }
            });
        for (;;)
            ::pause();
    }
    ::close(fds[1]);
    LogWatch watch(file.log());

    constexpr std::size_t HOLD_AFTER = 500, KILL_AFTER = 4000;
    std::vector<std::int64_t> answered;
    std::thread reader;
    std::atomic<bool> held{false};
    std::string readerError;
    auto readAnswers = [&](int waitMs) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return false;
        std::int64_t ids[512];
        const ssize_t n = ::read(fds[0], ids, sizeof ids);
        if (n <= 0) return false;
        answered.insert(answered.end(), ids, ids + n / static_cast<ssize_t>(sizeof(std::int64_t)));
        return true;
    };
    while (answered.size() < KILL_AFTER || !held) {
        if (!readAnswers(10000)) break;
        if (answered.size() >= HOLD_AFTER && !reader.joinable())
            reader = std::thread([&] {
                std::string error;
                auto c = server::openSqlite(file.path(), true, error, true);
                if (!c) {
                    readerError = error;
                } else {
                    c->begin(false);
                    server::Query(c->prepare("SELECT COUNT(*) FROM rows")).step();
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    c->commit();
                }
                held = true;
            });
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    while (readAnswers(0)) {
    }
    ::close(fds[0]);
    if (reader.joinable()) reader.join();
    const std::uintmax_t largest = watch.stop();
    ASSERT_TRUE(readerError.empty()) << readerError;
    ASSERT_GE(answered.size(), KILL_AFTER) << "the writer stopped answering";

    EXPECT_LE(largest, LOG_BOUND) << "the log grew past its restart mark";
    EXPECT_GT(answered.size() * 4096, 10 * LOG_BOUND) << "too few writes to have started the log again";
    const std::set<std::int64_t> stored = storedIds(file.path());
    std::size_t lost = 0;
    for (std::int64_t id : answered)
        lost += stored.count(id) == 0;
    EXPECT_EQ(lost, 0u) << "of " << answered.size() << " answered writes";
}

// The file may grow no more (a file-size limit, as a full disk would): the copies fail and say so
// once, writes go on into the log while it has room and are then answered as unavailable, never as
// stored; once there is room again the copies resume, the log is cut back, and the file holds every
// write answered and none of those refused.
TEST(StorageLog, ACopyThatCannotWriteTheDatabaseIsToldAndLosesNothing) {
    TempDb file;
    std::mutex m;
    std::vector<std::string> told;
    auto toldText = [&] {
        std::lock_guard lock(m);
        std::string all;
        for (const auto& line : told)
            all += line + "\n";
        return all;
    };
    std::set<std::int64_t> answered, refused;
    {
        server::Database db;
        std::string error;
        ASSERT_TRUE(db.open(file.path(), ROWS, true, error, smallMarks([&](const std::string& line) {
                                std::lock_guard lock(m);
                                told.push_back(line);
                            })))
            << error;
        std::int64_t next = 0;
        for (; next < 2000; ++next)
            ASSERT_TRUE(insert(db, next)) << server::Database::lastError();
        for (std::int64_t id = 0; id < next; ++id)
            answered.insert(id);

        // Room for the log to grow into, none for the database.
        const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(file.path()));
        ASSERT_GT(limit.rlim_cur, 4 * LOG_BOUND);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        int failedInARow = 0;
        // On a thread of its own, whose last failure no later test sees.
        std::thread([&] {
            for (int tries = 0; tries < 20000 && failedInARow < 10; ++tries, ++next) {
                if (insert(db, next)) {
                    answered.insert(next);
                    failedInARow = 0;
                } else {
                    EXPECT_TRUE(server::Database::lastFailedUnavailable()) << server::Database::lastError();
                    refused.insert(next);
                    ++failedInARow;
                }
            }
        }).join();
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousSignal);
        EXPECT_EQ(failedInARow, 10) << "the log never filled";
        EXPECT_NE(
            toldText().find("the database's log could not be copied into the database (disk I/O error)"),
            std::string::npos)
            << toldText();

        // Room again: writes are stored, the copies come back by themselves and the log is cut back.
        bool copiedAgain = false;
        for (int i = 0; i < 500 && !copiedAgain; ++i, ++next) {
            ASSERT_TRUE(insert(db, next)) << server::Database::lastError();
            answered.insert(next);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            copiedAgain = toldText().find("copied into the database again") != std::string::npos;
        }
        EXPECT_TRUE(copiedAgain) << toldText();
        for (int i = 0; i < 2 * RESTART_AT; ++i, ++next) {
            ASSERT_TRUE(insert(db, next)) << server::Database::lastError();
            answered.insert(next);
        }
        EXPECT_LE(std::filesystem::file_size(file.log()), LOG_BOUND) << "the log was not cut back";
    }
    const std::set<std::int64_t> stored = storedIds(file.path());
    std::vector<std::int64_t> lost, storedThoughRefused;
    std::set_difference(answered.begin(), answered.end(), stored.begin(), stored.end(),
                        std::back_inserter(lost));
    std::set_intersection(refused.begin(), refused.end(), stored.begin(), stored.end(),
                          std::back_inserter(storedThoughRefused));
    EXPECT_TRUE(lost.empty()) << lost.size() << " answered writes lost, the first " << lost.front();
    EXPECT_TRUE(storedThoughRefused.empty()) << storedThoughRefused.size() << " refused writes stored";
}

// Only the writer whose log is synced beside it commits at synchronous=NORMAL; every connection that
// commits for itself (a tool's, the schema's, a writer without that sync) runs at FULL, so a power
// cut takes back nothing it committed. The writer never copies its log itself.
TEST(StorageLog, EachConnectionSyncsAsItsCommitsNeed) {
    enum class Kind { Tool, WriterSyncedBeside, WriterWithoutWal };
    struct Case {
        const char* name;
        Kind kind;
        std::int64_t synchronous; // 1 NORMAL, 2 FULL
        std::int64_t autocheckpoint;
    };
    const Case cases[] = {
        {"a tool's connection", Kind::Tool, 2, 1000},
        {"the writer, its log synced beside it", Kind::WriterSyncedBeside, 1, 0},
        {"a writer on a file without a log", Kind::WriterWithoutWal, 2, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDb file;
        server::Database db;
        std::string error;
        auto pragmas = [&](bool write) {
            auto got = db.transact(write, [&] {
                std::vector<std::int64_t> values;
                for (const char* sql : {"PRAGMA synchronous", "PRAGMA wal_autocheckpoint"}) {
                    server::Query q = db.query(sql);
                    values.push_back(q.step() ? q.integer(0) : -1);
                }
                return values;
            });
            return got.value_or(std::vector<std::int64_t>{-1, -1});
        };
        std::vector<std::int64_t> got;
        if (c.kind == Kind::Tool) {
            ASSERT_TRUE(db.connect(file.path(), true, error)) << error;
            got = pragmas(true);
        } else {
            ASSERT_TRUE(db.open(file.path(), ROWS, c.kind != Kind::WriterWithoutWal, error)) << error;
            EXPECT_EQ(db.syncsBesideTheWriter(), c.kind != Kind::WriterWithoutWal);
            got = pragmas(true);
        }
        EXPECT_EQ(got, (std::vector<std::int64_t>{c.synchronous, c.autocheckpoint}));
    }
}

} // namespace
