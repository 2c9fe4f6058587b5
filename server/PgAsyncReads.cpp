#include "server/PgAsyncReads.h"

#include "server/Database.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <libpq-fe.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace server {

namespace asio = boost::asio;

int PgReadAnswer::rows() const {
    return result_ ? PQntuples(result_) : 0;
}

std::string PgReadAnswer::text(int row, int col) const {
    return std::string(PQgetvalue(result_, row, col),
                       static_cast<std::size_t>(PQgetlength(result_, row, col)));
}

std::int64_t PgReadAnswer::integer(int row, int col) const {
    const char* v = PQgetvalue(result_, row, col);
    if (v[0] == 't' && v[1] == '\0') return 1;
    if (v[0] == 'f' && v[1] == '\0') return 0;
    return std::strtoll(v, nullptr, 10);
}

namespace {

std::string trimmed(std::string why) {
    while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back())))
        why.pop_back();
    return why;
}

// ?N becomes $N; the SQL is always a literal with no '?' inside its strings.
std::string dollars(std::string sql) {
    for (char& c : sql)
        if (c == '?') c = '$';
    return sql;
}

std::string statementName(std::size_t i) {
    return "loop" + std::to_string(i);
}

// A failed connection attempt waits this long before the next, so a database that is down costs a
// connection attempt now and then, not a stream of them.
constexpr auto RECONNECT_EVERY = std::chrono::milliseconds(250);

} // namespace

struct PgLoopReads::Impl {
    Impl(asio::io_context& l, std::string u, std::vector<std::string> s, std::size_t most)
        : loop(l), url(std::move(u)), statements(std::move(s)), atMost(std::max<std::size_t>(1, most)),
          connector([this] { connectWhenWanted(); }) {}

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        connector.join();
        close();
        PQfinish(handed);
        inFlight.clear();
    }

    struct Pending {
        Done done; // empty once answered
    };

    asio::io_context& loop;
    const std::string url;
    const std::vector<std::string> statements;
    const std::size_t atMost;

    // --- the loop's side ---
    PGconn* pg = nullptr;
    std::optional<asio::posix::stream_descriptor> socket;
    unsigned generation = 0; // a wait of a connection since closed finds it moved on
    bool writing = false;
    // Sent and not yet synced, oldest first: each read is its own statement and sync, so one that
    // fails leaves the others alone.
    std::deque<Pending> inFlight;

    // --- shared with the connector ---
    std::mutex mutex;
    std::condition_variable changed;
    bool wanted = true;
    bool stopping = false;
    PGconn* handed = nullptr; // connected and prepared, for the loop to take
    std::thread connector;

    bool read(std::size_t statement, const std::vector<std::string_view>& params, Done done) {
        if (!pg || inFlight.size() >= atMost || statement >= statements.size()) return false;
        std::vector<std::string> texts;
        texts.reserve(params.size());
        for (std::string_view p : params) {
            // A NUL would cut the parameter short; the forms the loop reads for refuse it long before.
            if (p.find('\0') != std::string_view::npos) return false;
            texts.emplace_back(p);
        }
        std::vector<const char*> values;
        for (const std::string& t : texts)
            values.push_back(t.c_str());
        const std::string name = statementName(statement);
        if (!PQsendQueryPrepared(pg, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                 nullptr, 0) ||
            !PQpipelineSync(pg)) {
            lost(PQerrorMessage(pg));
            return false;
        }
        inFlight.push_back({std::move(done)});
        flush();
        return true;
    }

    void flush() {
        if (!pg || writing) return;
        const int left = PQflush(pg);
        if (left < 0) return lost(PQerrorMessage(pg));
        if (left == 0) return;
        writing = true;
        socket->async_wait(asio::posix::descriptor_base::wait_write,
                           [this, g = generation](const boost::system::error_code& ec) {
                               if (g != generation) return;
                               writing = false;
                               if (!ec) flush();
                           });
    }

    // Always waiting to read, also with nothing in flight: a database that ends the session says so
    // on the socket, and the connection is replaced before the next request needs it.
    void waitToRead() {
        socket->async_wait(asio::posix::descriptor_base::wait_read,
                           [this, g = generation](const boost::system::error_code& ec) {
                               if (g != generation || ec) return;
                               readable();
                           });
    }

    void readable() {
        if (!PQconsumeInput(pg)) return lost(PQerrorMessage(pg));
        answer();
        if (!pg) return;
        if (PQstatus(pg) != CONNECTION_OK) return lost(PQerrorMessage(pg));
        flush();
        if (pg) waitToRead();
    }

    // Every answer that is whole, in the order sent. A read is answered at its rows; its sync then
    // ends its turn.
    void answer() {
        int nulls = 0;
        while (pg && !inFlight.empty() && !PQisBusy(pg)) {
            PGresult* r = PQgetResult(pg);
            if (!r) {
                // Each statement's results end with a null; a second one in a row is nothing more yet.
                if (++nulls > 1) break;
                continue;
            }
            nulls = 0;
            const ExecStatusType status = PQresultStatus(r);
            if (status == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                Done unanswered = std::move(inFlight.front().done);
                inFlight.pop_front();
                if (unanswered) unanswered(PgReadAnswer::failure("the database gave no rows", false));
                continue;
            }
            Done done = std::move(inFlight.front().done);
            if (done) {
                if (status == PGRES_TUPLES_OK) {
                    done(PgReadAnswer::rowsOf(r));
                } else {
                    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                    std::string why = trimmed(PQresultErrorMessage(r));
                    if (why.empty()) why = trimmed(PQerrorMessage(pg));
                    done(PgReadAnswer::failure(why.empty() ? "the database did not answer" : why,
                                               postgresOutage(pg, state ? state : "")));
                }
            }
            PQclear(r);
        }
    }

    // The reads in flight are answered as the database being away, at once; the connector makes a
    // new connection, and until it is up the caller reads another way.
    void lost(const char* message) {
        std::string why = trimmed(message ? message : "");
        if (why.empty()) why = "the connection to the database was lost";
        close();
        std::deque<Pending> failed;
        failed.swap(inFlight);
        {
            std::lock_guard lock(mutex);
            wanted = true;
        }
        changed.notify_all();
        for (Pending& p : failed)
            if (p.done) p.done(PgReadAnswer::failure(why, true));
    }

    void close() {
        ++generation;
        writing = false;
        if (socket) {
            // The socket is libpq's: PQfinish closes it.
            socket->release();
            socket.reset();
        }
        PQfinish(pg);
        pg = nullptr;
    }

    // On the loop: the connection the connector made.
    void adopt() {
        PGconn* c = nullptr;
        {
            std::lock_guard lock(mutex);
            c = std::exchange(handed, nullptr);
        }
        if (!c) return;
        close();
        pg = c;
        boost::system::error_code ec;
        socket.emplace(loop);
        socket->assign(PQsocket(pg), ec);
        if (ec) return lost(("cannot watch the database's socket: " + ec.message()).c_str());
        waitToRead();
    }

    // --- the connector's thread ---
    void connectWhenWanted() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return wanted || stopping; });
            if (stopping) return;
            lock.unlock();
            PGconn* c = connectAndPrepare();
            lock.lock();
            if (stopping) {
                PQfinish(c);
                return;
            }
            if (!c) {
                changed.wait_for(lock, RECONNECT_EVERY, [&] { return stopping; });
                continue;
            }
            wanted = false;
            PQfinish(std::exchange(handed, c));
            asio::post(loop, [this] { adopt(); });
        }
    }

    PGconn* connectAndPrepare() {
        std::string error;
        PGconn* c = connectPostgres(url, error);
        if (!c) return nullptr;
        for (std::size_t i = 0; i < statements.size(); ++i) {
            PGresult* r = PQprepare(c, statementName(i).c_str(), dollars(statements[i]).c_str(), 0, nullptr);
            const bool prepared = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
            if (!prepared) {
                PQfinish(c);
                return nullptr;
            }
        }
        if (PQsetnonblocking(c, 1) != 0 || !PQenterPipelineMode(c)) {
            PQfinish(c);
            return nullptr;
        }
        return c;
    }
};

PgLoopReads::PgLoopReads(asio::io_context& loop, std::string url, std::vector<std::string> statements,
                         std::size_t inFlightAtMost)
    : impl_(std::make_unique<Impl>(loop, std::move(url), std::move(statements), inFlightAtMost)) {}

PgLoopReads::~PgLoopReads() = default;

bool PgLoopReads::read(std::size_t statement, const std::vector<std::string_view>& params, Done done) {
    return impl_->read(statement, params, std::move(done));
}

bool PgLoopReads::up() const {
    return impl_->pg != nullptr;
}

} // namespace server
