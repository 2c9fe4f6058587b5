#pragma once
// The request log's writer: lines go to a thread of their own and out in batches, one write for many,
// so a handler never waits on the terminal or a pipe under a lock; a line goes out within a few
// hundredths of a second. Nothing is dropped: the lines still waiting when the log goes are written
// before its destructor returns, and a writer that falls far behind holds the loggers back rather
// than grow without end.
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace server {

class LineLog {
  public:
    // out: where the lines go (standard error by default); it must outlive the log.
    explicit LineLog(std::FILE* out = stderr, std::size_t maxWaiting = 1 << 16);
    // Writes every line still waiting, then stops the writer.
    ~LineLog();
    LineLog(const LineLog&) = delete;
    LineLog& operator=(const LineLog&) = delete;

    // One line, without its newline. From any thread; waits only while maxWaiting lines are unwritten.
    void write(std::string line);

  private:
    void run();

    std::FILE* out_;
    const std::size_t maxWaiting_;
    std::mutex mutex_;
    std::condition_variable waiting_, room_;
    std::vector<std::string> lines_;
    bool idle_ = false; // the writer waits for a first line
    bool writing_ = false;
    bool done_ = false;
    std::thread writer_;
};

} // namespace server
