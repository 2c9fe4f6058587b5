#include "server/LineLog.h"

#include <algorithm>

namespace server {

LineLog::LineLog(std::FILE* out, std::size_t maxWaiting)
    : out_(out), maxWaiting_(std::max<std::size_t>(1, maxWaiting)) {
    writer_ = std::thread([this] { run(); });
}

LineLog::~LineLog() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    waiting_.notify_one();
    writer_.join();
}

void LineLog::write(std::string line) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return lines_.size() < maxWaiting_; });
    lines_.push_back(std::move(line));
    // The writer wakes once for a batch: while it writes, the lines pile up for its next round.
    if (!writing_) waiting_.notify_one();
}

void LineLog::run() {
    std::vector<std::string> batch;
    std::string text;
    std::unique_lock lock(mutex_);
    for (;;) {
        waiting_.wait(lock, [this] { return done_ || !lines_.empty(); });
        if (lines_.empty()) return; // done, and every line is out
        batch.swap(lines_);
        writing_ = true;
        lock.unlock();
        room_.notify_all();
        text.clear();
        for (const std::string& line : batch) {
            text += line;
            text += '\n';
        }
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
        batch.clear();
        lock.lock();
        writing_ = false;
    }
}

} // namespace server
