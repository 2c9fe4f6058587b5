#include "server/LineLog.h"

#include <algorithm>
#include <chrono>

namespace server {

namespace {

// Lines that wake the writer at once, and the longest a line waits otherwise.
constexpr std::size_t BATCH = 256;
constexpr std::chrono::milliseconds PAUSE{20};

} // namespace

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
    // The writer is woken for the first line after a quiet spell and for a full batch; otherwise it
    // comes by itself within a moment. A wake-up for every line would cost more than the line.
    if ((idle_ && lines_.size() == 1) || (!writing_ && lines_.size() == std::min(BATCH, maxWaiting_)))
        waiting_.notify_one();
}

void LineLog::run() {
    std::vector<std::string> batch;
    std::string text;
    std::unique_lock lock(mutex_);
    for (;;) {
        idle_ = true;
        waiting_.wait(lock, [this] { return done_ || !lines_.empty(); });
        idle_ = false;
        waiting_.wait_for(lock, PAUSE,
                          [this] { return done_ || lines_.size() >= std::min(BATCH, maxWaiting_); });
        if (lines_.empty()) {
            if (done_) return; // every line is out
            continue;
        }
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
