#pragma once
// Reads of one statement on an event loop's own PostgreSQL connection, for the cheapest endpoints:
// the loop thread that read a request sends its statement and goes on with other connections, and
// the answer comes back to the same thread, with no handler thread woken on either side. On this
// machine each wake-up of a sleeping thread costs about as much as the read itself.
//
// The connection runs libpq non-blocking in pipeline mode: the reads of every request on the loop
// queue on it, several in flight at once, and their answers come back in the order they were sent.
// Connecting (and preparing the statements) happens on a thread of the connection's own, never on
// the loop. A connection that is lost answers its reads in flight as unavailable at once (the caller
// may send them again another way: a read changes nothing), and is connected again in the
// background; until it is up the caller reads another way.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pg_result;

namespace boost::asio {
class io_context;
}

namespace server {

// One read's answer, valid only inside its completion.
class PgReadAnswer {
  public:
    bool ok() const { return result_ != nullptr; }
    // When not ok: the database is away (a lost connection, a restart), and the request may come again.
    bool unavailable() const { return unavailable_; }
    const std::string& error() const { return error_; }
    int rows() const;
    std::string text(int row, int col) const;
    // Booleans come as 1 and 0, as SQLite gives them.
    std::int64_t integer(int row, int col) const;

    static PgReadAnswer rowsOf(const pg_result* r) { return PgReadAnswer(r, {}, false); }
    static PgReadAnswer failure(std::string why, bool unavailable) {
        return PgReadAnswer(nullptr, std::move(why), unavailable);
    }

  private:
    PgReadAnswer(const pg_result* r, std::string why, bool unavailable)
        : result_(r), error_(std::move(why)), unavailable_(unavailable) {}
    const pg_result* result_;
    std::string error_;
    bool unavailable_;
};

class PgLoopReads {
  public:
    using Done = std::function<void(const PgReadAnswer&)>;
    // statements: each one SQL text with ?N parameters, prepared once on every new connection.
    // inFlightAtMost: past it a read is declined, and the caller reads another way.
    PgLoopReads(boost::asio::io_context& loop, std::string url, std::vector<std::string> statements,
                std::size_t inFlightAtMost = 512);
    // Once the loop no longer runs: reads in flight are dropped, their completions never called.
    ~PgLoopReads();
    PgLoopReads(const PgLoopReads&) = delete;
    PgLoopReads& operator=(const PgLoopReads&) = delete;

    // On the loop thread: sends statement (its index in the list) with these parameters; done runs on
    // the loop thread with the answer. false, and done never runs, when the connection is not up or has
    // reads enough in flight.
    bool read(std::size_t statement, const std::vector<std::string_view>& params, Done done);
    // On the loop thread: true while reads go out on the connection.
    bool up() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace server
