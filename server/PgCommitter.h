#pragma once
// Group commit for PostgreSQL's write transactions. A report is a few statements and one commit, and
// at a campaign's rates the commits (a commit record, a wait for the log's flush, the wake-ups around
// it) are much of what the database does. So writes that arrive while others are being committed wait
// and then run together, one after another in one transaction on one connection, committed once.
#include "server/Database.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>

namespace server {

// The first write to arrive while a batch may start leads it on its own thread, with the writes
// queued behind it, so a quiet server runs each write as before and no thread is woken only to pass
// work along. While every batch is under way the next writes queue; the leader of a batch that ends
// hands the queue to the first of them.
//
// A batch takes no savepoints. The stores send their writes without waiting for the answer, so a
// write's failure shows only with the next job's read: telling which job failed would cost each job a
// round trip of its own, and a savepoint that writes is a subtransaction (with more than 64 in one
// transaction every snapshot of the database slows down). Instead, a batch that fails in any way but
// an outage is rolled back whole and each of its jobs runs again alone, exactly as it would have
// without the batch, so its outcome (and its neighbours') is what it would have been alone. A
// failure is rare: the locks and checks answer the usual refusals as results, not errors.
//
// Two batches must never hold each other's locks: a lock taken by any job after a batch's first one
// fails at once instead of waiting (NOWAIT), and the batch runs again alone, job by job. A batch thus
// waits only in its first job, before it holds anything; any other deadlock is PostgreSQL's to find,
// and its jobs then run alone too.
class PgCommitter {
  public:
    using Take = std::function<std::unique_ptr<Connection>()>;
    using Give = std::function<void(std::unique_ptr<Connection>)>;
    // batches: at most this many at once, each on a connection of its own. beforeCommit (tests) runs
    // on the leader's thread before the COMMIT of each batch of two jobs or more.
    PgCommitter(Database& db, Take take, Give give, int batches, std::function<void()> beforeCommit);

    // Runs work in a batch: true once committed, false when it failed (why in Database::lastError);
    // nullopt when it must run alone, as any write outside a batch.
    std::optional<bool> run(Database::Work work);

    std::int64_t commits() const { return commits_; }
    std::size_t queued();

  private:
    enum class Turn { Waiting, Leading, Done, Alone };
    struct Job {
        Database::Work work;
        std::binary_semaphore woken{0};
        Turn turn = Turn::Waiting;
        bool ok = false;
        DbError failure{""};
    };
    // A batch this large is committed before more join it, and one that has run this long takes no
    // more of its jobs (they go first into the next): nobody waits behind a crowd.
    static constexpr std::size_t MAX_BATCH = 32;
    static constexpr std::chrono::milliseconds MAX_BATCH_TIME{10};

    std::optional<bool> lead(Job& own);
    // Runs the batch on c; the jobs it did not reach are back at the queue's front.
    void runBatch(Connection& c, std::vector<Job*>& batch);

    Database& db_;
    const Take take_;
    const Give give_;
    const int batches_;
    const std::function<void()> beforeCommit_;
    std::mutex mutex_;
    std::deque<Job*> queue_;
    int running_ = 0; // batches under way, each with its leader
    std::atomic<std::int64_t> commits_{0};
};

} // namespace server
