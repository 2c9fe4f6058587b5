#include "server/PgCommitter.h"
#include "server/Waiting.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace server {

PgCommitter::PgCommitter(Database& db, Take take, Give give, int batches, std::function<void()> beforeCommit)
    : db_(db), take_(std::move(take)), give_(std::move(give)), batches_(std::max(1, batches)),
      beforeCommit_(std::move(beforeCommit)) {}

std::size_t PgCommitter::queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::optional<bool> PgCommitter::run(Database::Work work) {
    // Waiting for a batch and running one are both waits on the database.
    const Waiting onTheDatabase;
    Job job{work};
    {
        std::lock_guard lock(mutex_);
        if (running_ < batches_) {
            ++running_;
            job.turn = Turn::Leading;
        } else {
            queue_.push_back(&job);
        }
    }
    if (job.turn != Turn::Leading) job.woken.acquire();
    switch (job.turn) {
    case Turn::Leading:
        return lead(job);
    case Turn::Alone:
        return std::nullopt;
    default:
        if (!job.ok) Database::fail(job.failure);
        return job.ok;
    }
}

std::optional<bool> PgCommitter::lead(Job& own) {
    std::vector<Job*> batch{&own};
    {
        std::lock_guard lock(mutex_);
        while (!queue_.empty() && batch.size() < MAX_BATCH) {
            batch.push_back(queue_.front());
            queue_.pop_front();
        }
    }
    std::unique_ptr<Connection> c;
    // The connection back, the queue to the next leader, then the batch's answers.
    auto finish = [&] {
        if (c) give_(std::move(c));
        Job* next = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                --running_;
            } else {
                next = queue_.front();
                queue_.pop_front();
                next->turn = Turn::Leading;
            }
        }
        if (next) next->woken.release();
        for (Job* j : batch)
            if (j != &own) j->woken.release();
    };
    try {
        c = take_();
    } catch (const DbError& e) {
        for (Job* j : batch)
            j->turn = Turn::Done, j->ok = false, j->failure = e;
    }
    if (c && batch.size() == 1) {
        // Alone, as any write outside a batch: its reruns, its failure (on this thread), its exception.
        bool ok = false;
        try {
            const Database::Activate here(&db_, c.get());
            ok = db_.runOn(*c, true, own.work);
        } catch (...) {
            finish();
            throw;
        }
        if (ok) ++commits_;
        finish();
        return ok;
    }
    if (c) runBatch(*c, batch);
    const Turn turn = own.turn;
    const bool ok = own.ok;
    const DbError failure = own.failure;
    finish();
    if (turn == Turn::Alone) return std::nullopt;
    if (!ok) Database::fail(failure);
    return ok;
}

void PgCommitter::runBatch(Connection& c, std::vector<Job*>& batch) {
    const Database::Activate here(&db_, &c);
    auto answer = [&](Turn turn, const DbError* failure) {
        for (Job* j : batch) {
            j->turn = turn;
            j->ok = !failure;
            if (failure) j->failure = *failure;
        }
    };
    for (int attempt = 1;; ++attempt) {
        try {
            c.ensureConnected();
            c.begin(true);
            const auto until = std::chrono::steady_clock::now() + MAX_BATCH_TIME;
            std::size_t ran = 0;
            for (; ran < batch.size(); ++ran) {
                if (ran > 0 && std::chrono::steady_clock::now() >= until) break;
                Database::active().lockNoWait = ran > 0;
                batch[ran]->work();
            }
            Database::active().lockNoWait = false;
            if (ran < batch.size()) {
                std::lock_guard lock(mutex_);
                queue_.insert(queue_.begin(), batch.begin() + static_cast<std::ptrdiff_t>(ran), batch.end());
                batch.resize(ran);
            }
            if (beforeCommit_) beforeCommit_();
            c.commit();
            ++commits_;
            answer(Turn::Done, nullptr);
            return;
        } catch (const DbError& e) {
            Database::active().lockNoWait = false;
            c.rollback();
            // A database restarted since the connection's last transaction: once more, on a new one.
            if (e.resend && attempt == 1) continue;
            // Down, taking no writes, or the COMMIT's fate unknown: each is told so, as alone it would
            // be, and none runs again (a commit that did arrive must not be made twice).
            if (e.unavailable) return answer(Turn::Done, &e);
            // Nothing of the batch was committed: each job alone finds its own outcome.
            return answer(Turn::Alone, nullptr);
        } catch (...) {
            Database::active().lockNoWait = false;
            c.rollback();
            return answer(Turn::Alone, nullptr);
        }
    }
}

} // namespace server
