// The listener under the development server: Boost.Beast's HTTP/1.1 parser on Asio's event loops.
// Every connection is a few buffers and a timer on one of a handful of loops, each run by one thread.
// A whole request goes to a pool of handler threads through a bounded queue, and its answer comes
// back to its connection's loop to be written. Each request has one deadline from its first byte to
// its body's last, its body one limit whatever the framing, and idle keep-alive connections wait
// without holding anything.
#include "server/Http.h"
#include "server/Waiting.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string text(beast::string_view v) {
    return std::string(v.data(), v.size());
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" decoded; a broken escape stays as written. "+" is a plus in a path.
std::string decodePath(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

const char CONTINUE[] = "HTTP/1.1 100 Continue\r\n\r\n";

class Session;

// The handler threads and the requests waiting for them. Bounded: a flood is told 503 by the loop
// rather than queued without end. A request goes straight to the thread that went idle last: under a
// light load one or two warm threads serve it all and the rest sleep, since waking a cold thread for
// every request costs more than most handlers do.
// At most `running` handlers run at once (about the cores), but a handler that waits on the database
// (its commit, a round trip) gives up its place while it waits and another thread takes the next
// request, up to `most` threads in all: writes waiting for one commit do not stop the requests behind
// them from joining it.
class HandlerPool final : public WaitListener {
  public:
    HandlerPool(int running, int most, std::size_t limit)
        : running_(std::max(1, running)), most_(std::max(running_, most)),
          limit_(std::max<std::size_t>(1, limit)) {
        for (int i = 0; i < running_; ++i)
            spawn(nullptr);
    }
    ~HandlerPool() { stop(); }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    // false when the queue is full or the pool stopped: the caller answers for itself.
    bool offer(std::shared_ptr<Session> session) {
        std::unique_lock lock(mutex_);
        if (stopped_) return false;
        if (active_ < running_ && (!idle_.empty() || static_cast<int>(workers_.size()) < most_)) {
            hand(std::move(session), lock);
            return true;
        }
        if (waiting_.size() >= limit_) return false;
        waiting_.push_back(std::move(session));
        return true;
    }

    // The jobs in hand finish; the waiting ones are dropped unanswered.
    void stop() {
        std::deque<std::shared_ptr<Session>> dropped;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            dropped.swap(waiting_);
            // Each goes when woken; none of them is handed work again.
            for (Worker* w : idle_)
                w->wake.notify_one();
            idle_.clear();
        }
        // No thread is added once stopped, so the list holds still.
        for (auto& w : workers_)
            w->thread.join();
        workers_.clear();
    }

    // Threads started so far, for the tests.
    std::size_t threads() {
        std::lock_guard lock(mutex_);
        return workers_.size();
    }

    void waiting() override {
        std::unique_lock lock(mutex_);
        --active_;
        // The place it gave up goes to the first request waiting, if any.
        if (!stopped_ && !waiting_.empty() && active_ < running_ &&
            (!idle_.empty() || static_cast<int>(workers_.size()) < most_)) {
            auto next = std::move(waiting_.front());
            waiting_.pop_front();
            hand(std::move(next), lock);
        }
    }
    void resumed() override {
        // Back from its wait it finishes its handler, even past `running` for a moment: making it wait
        // again would only hold its answer.
        std::lock_guard lock(mutex_);
        ++active_;
    }

  private:
    struct Worker {
        std::condition_variable wake;
        std::shared_ptr<Session> job;
        std::thread thread;
    };

    // To the last thread to go idle, else to a new one; counted as running. Unlocks.
    void hand(std::shared_ptr<Session> session, std::unique_lock<std::mutex>& lock) {
        ++active_;
        if (idle_.empty()) {
            spawn(std::move(session));
            return;
        }
        Worker* w = idle_.back();
        idle_.pop_back();
        w->job = std::move(session);
        lock.unlock();
        w->wake.notify_one();
    }
    void spawn(std::shared_ptr<Session> first) {
        auto w = std::make_unique<Worker>();
        w->job = std::move(first);
        Worker* self = w.get();
        w->thread = std::thread([this, self] { work(*self); });
        workers_.push_back(std::move(w));
    }
    void work(Worker& self);

    const int running_; // handlers at most that are not waiting
    const int most_;    // threads at most
    const std::size_t limit_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<Session>> waiting_;
    std::vector<Worker*> idle_; // the last to go idle at the back
    std::vector<std::unique_ptr<Worker>> workers_;
    int active_ = 0; // handlers running and not waiting
    bool stopped_ = false;
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, const HttpFrontOptions& options, HandlerPool& pool, HttpLoopHook* hook)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), options_(options), pool_(pool),
          hook_(hook),
          // Room for a whole head and a read's worth of body: a chunked body is handed to the
          // parser as it comes, so nothing a client sends grows this.
          buffer_(options.headLimit + 16384) {}

    void run() { waitForRequest(); }
    asio::any_io_executor executor() { return socket_.get_executor(); }

    // On a handler thread. Nothing on the loop touches the request or the answer meanwhile: the
    // connection reads nothing more until its answer is written.
    void handle() {
        try {
            options_.serve(request_, response_);
        } catch (const std::exception&) {
            response_ = HttpResponse{};
            response_.status = 500;
            response_.body = "server error";
        }
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->handled(); });
    }

  private:
    // --- one deadline at a time, kept by a timer that wakes at least every keep-alive wait: moving
    // the deadline later (every request) then never cancels it, and moving it up to a keep-alive
    // wait after an answer never needs to either ---
    void arm(int ms) {
        deadline_ = Clock::now() + std::chrono::milliseconds(ms);
        timedOut_ = false;
        if (!timerPending_ || timer_.expiry() > deadline_) startTimer();
    }
    void disarm() { deadline_ = Clock::time_point::max(); }
    void startTimer() {
        const unsigned generation = ++generation_;
        timerPending_ = true;
        timer_.expires_at(
            std::min(deadline_, Clock::now() + std::chrono::milliseconds(options_.keepAliveMs)));
        timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
            if (generation != self->generation_) return; // a sooner deadline took its place
            self->timerPending_ = false;
            if (ec || !self->socket_.is_open() || self->deadline_ == Clock::time_point::max()) return;
            if (Clock::now() < self->deadline_) return self->startTimer();
            self->timedOut_ = true;
            beast::error_code ignored;
            self->socket_.cancel(ignored);
        });
    }

    void waitForRequest() {
        if (buffer_.size() > 0) return beginRequest(); // pipelined: the next head is here already
        arm(options_.keepAliveMs);
        // The first bytes are read here, so the request's own deadline starts from them; the parser
        // then finds them in the buffer.
        socket_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->buffer_.commit(n);
                                    if (ec || self->timedOut_) return self->close();
                                    self->beginRequest();
                                });
    }

    void beginRequest() {
        start_ = Clock::now();
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(options_.headLimit));
        parser_->body_limit(options_.bodyLimit);
        arm(options_.requestDeadlineMs);
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec) return self->failed(ec);
                                    self->headRead();
                                });
    }

    void headRead() {
        auto& head = parser_->get();
        if (sameName(text(head[http::field::expect]), "100-continue") && !parser_->is_done()) {
            asio::async_write(socket_, asio::buffer(CONTINUE, sizeof CONTINUE - 1),
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                  if (ec) return self->failed(ec);
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    void readBody() {
        if (parser_->is_done()) return requestRead();
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->failed(ec);
                             self->requestRead();
                         });
    }

    void requestRead() {
        disarm();
        auto& m = parser_->get();
        request_ = HttpRequest{};
        response_ = HttpResponse{};
        request_.method = text(m.method_string());
        head_ = request_.method == "HEAD";
        if (head_) request_.method = "GET";
        request_.target = text(m.target());
        request_.path = decodePath(std::string_view(request_.target).substr(0, request_.target.find('?')));
        request_.body = std::move(m.body());
        request_.headers.reserve(static_cast<std::size_t>(std::distance(m.begin(), m.end())));
        for (const auto& field : m)
            request_.headers.emplace_back(text(field.name_string()), text(field.value()));
        beast::error_code ec;
        request_.localPort = socket_.local_endpoint(ec).port();
        request_.peerAddress = peerAddress();
        keepAlive_ = m.keep_alive();
        version_ = m.version();
        parser_.reset();
        request_.received = Clock::now();
        if (hook_ && hook_->take(request_, HttpLater(shared_from_this(), &Session::answerLater,
                                                     &Session::toHandlersLater)))
            return;
        toHandlers();
    }

    void toHandlers() {
        if (!pool_.offer(shared_from_this())) busy();
    }

    // A hook's request given back, from whichever thread gave it: the request is still whole.
    static void toHandlersLater(const std::shared_ptr<void>& connection) {
        auto self = std::static_pointer_cast<Session>(connection);
        asio::post(self->socket_.get_executor(), [self] { self->toHandlers(); });
    }

    // A hook's answer, from whichever thread gave it.
    static void answerLater(const std::shared_ptr<void>& connection, HttpResponse&& res) {
        auto self = std::static_pointer_cast<Session>(connection);
        asio::post(self->socket_.get_executor(), [self, res = std::move(res)]() mutable {
            self->request_ = HttpRequest{};
            self->answer(std::move(res), self->keepAlive_);
        });
    }

    void handled() {
        request_ = HttpRequest{};
        answer(std::move(response_), keepAlive_);
    }

    // Every handler thread is busy and the queue is full: told at once, never made to wait.
    void busy() {
        HttpResponse res;
        res.status = 503;
        res.body = "busy, try again";
        res.setHeader("Retry-After", std::to_string(std::max(1, options_.retryAfterSeconds)));
        if (options_.refused)
            options_.refused(request_, res, start_,
                             pool_.stopped() ? std::string("server stopping")
                                             : "handler queue full (" +
                                                   std::to_string(options_.handlerQueue) + " waiting)");
        request_ = HttpRequest{};
        answer(std::move(res), keepAlive_);
    }

    // The front's own answers: what was read of the request names it in the log.
    void failed(beast::error_code ec) {
        const bool late = timedOut_;
        disarm();
        int status = 0;
        std::string why;
        if (late) {
            status = 408;
            why = "request deadline of " + std::to_string(options_.requestDeadlineMs) + " ms passed";
        } else if (ec == http::error::body_limit) {
            status = 413;
            why = "body over " + std::to_string(options_.bodyLimit) + " bytes";
        } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            status = 431;
            why = "head over " + std::to_string(options_.headLimit) + " bytes";
        } else if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
                   ec == asio::error::eof || ec == asio::error::connection_reset ||
                   ec == asio::error::operation_aborted || ec == asio::error::broken_pipe) {
            return close(); // the client went away
        } else {
            status = 400;
            why = "bad request: " + ec.message();
        }
        HttpRequest req = partialRequest();
        HttpResponse res;
        res.status = status;
        res.body = status == 408 ? "request timeout" : status == 413 ? "payload too large" : "bad request";
        if (options_.refused) options_.refused(req, res, start_, why);
        version_ = 11;
        head_ = false;
        answer(std::move(res), false);
    }

    HttpRequest partialRequest() const {
        HttpRequest req;
        // The parser takes the request line as soon as it is whole, before the rest of the head.
        if (parser_ && !parser_->get().target().empty()) {
            req.method = text(parser_->get().method_string());
            req.target = text(parser_->get().target());
        } else {
            // The request line is still in the buffer, unparsed: as far as it came.
            auto data = buffer_.cdata();
            std::string_view line(static_cast<const char*>(data.data()),
                                  std::min<std::size_t>(data.size(), 200));
            line = line.substr(0, line.find_first_of("\r\n"));
            std::size_t space = line.find(' ');
            req.method = std::string(line.substr(0, space));
            if (space != std::string_view::npos) {
                std::string_view rest = line.substr(space + 1);
                req.target = std::string(rest.substr(0, rest.find(' ')));
            }
        }
        if (req.method.empty()) req.method = "-";
        if (req.target.empty()) req.target = "-";
        req.path = decodePath(std::string_view(req.target).substr(0, req.target.find('?')));
        req.peerAddress = peerAddress();
        return req;
    }

    std::string peerAddress() const {
        beast::error_code ec;
        asio::ip::address a = socket_.remote_endpoint(ec).address();
        if (ec) return {};
        if (a.is_v6() && a.to_v6().is_v4_mapped())
            a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
        return a.to_string();
    }

    void answer(HttpResponse res, bool keepAlive) {
        // One answer at a time per connection: the message lives in the session until it is written.
        auto& out = out_.emplace();
        out.version(version_ == 10 ? 10 : 11);
        out.result(static_cast<unsigned>(res.status));
        out.set(http::field::content_type, res.contentType);
        for (const auto& [name, value] : res.headers)
            out.set(name, value);
        out.content_length(res.body.size());
        if (!head_) out.body() = std::move(res.body);
        out.keep_alive(keepAlive);
        // A reader too slow to take the answer within a request's deadline is dropped.
        arm(options_.requestDeadlineMs);
        http::async_write(socket_, out,
                          [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                              self->out_.reset();
                              const bool late = self->timedOut_;
                              self->disarm();
                              if (ec || late) return self->close();
                              if (keepAlive) return self->waitForRequest();
                              self->closeGracefully();
                          });
    }

    // After an answer that ends the connection: what the client still sends (a refused body) is read
    // and dropped for a moment, so its socket sees the answer rather than a reset.
    void closeGracefully() {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        arm(1000);
        drain();
    }
    void drain() {
        socket_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->timedOut_ || self->drained_ > (1u << 20)) {
                                        self->disarm();
                                        return self->close();
                                    }
                                    self->drain();
                                });
    }

    void close() {
        disarm();
        ++generation_;
        timer_.cancel();
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    const HttpFrontOptions& options_;
    HandlerPool& pool_;
    HttpLoopHook* hook_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Clock::time_point start_{};
    Clock::time_point deadline_ = Clock::time_point::max();
    unsigned generation_ = 0;
    bool timerPending_ = false;
    bool timedOut_ = false;
    bool head_ = false;
    bool keepAlive_ = false;
    unsigned version_ = 11;
    HttpRequest request_;
    HttpResponse response_;
    std::optional<http::response<http::string_body>> out_;
    std::size_t drained_ = 0;
    char scratch_[4096];
};

void HandlerPool::work(Worker& self) {
    const WaitListenerScope told(this);
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<Session> session = std::move(self.job);
        if (!session) {
            if (stopped_) break;
            // Its place (running ones at most) came back when its last job ended: only a request
            // still waiting with a place free is its next; else it sleeps until handed one.
            if (!waiting_.empty() && active_ < running_) {
                session = std::move(waiting_.front());
                waiting_.pop_front();
                ++active_;
            } else {
                idle_.push_back(&self);
                self.wake.wait(lock, [&] { return self.job || stopped_; });
                if (!self.job) break;
                continue;
            }
        }
        lock.unlock();
        session->handle();
        session.reset();
        lock.lock();
        --active_;
    }
}

} // namespace

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return {};
}

namespace {

// The path a pattern matches when it matches only one: ordinary characters, and operators escaped
// (an escaped dot). nullopt for a real pattern.
std::optional<std::string> plainPath(const std::string& pattern) {
    static constexpr std::string_view OPERATORS = ".^$|()[]{}*+?\\";
    std::string path;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\') {
            // An escaped letter or digit is a class or a reference, not a character.
            if (i + 1 >= pattern.size() || OPERATORS.find(pattern[i + 1]) == std::string_view::npos)
                return std::nullopt;
            c = pattern[++i];
        } else if (OPERATORS.find(c) != std::string_view::npos) {
            return std::nullopt;
        }
        path += c;
    }
    return path;
}

} // namespace

void HttpRouter::add(std::string method, const std::string& pattern, HttpHandler handler) {
    const std::size_t index = routes_.size();
    if (auto path = plainPath(pattern))
        exact_[method].try_emplace(std::move(*path), index); // an earlier route of the path stays first
    else
        patterned_.push_back(index);
    routes_.push_back({std::move(method), std::regex(pattern), std::move(handler)});
}

const HttpHandler* HttpRouter::find(const std::string& method, const std::string& path) const {
    std::size_t first = routes_.size();
    if (auto paths = exact_.find(method); paths != exact_.end())
        if (auto hit = paths->second.find(path); hit != paths->second.end()) first = hit->second;
    // A pattern added before the plain route still wins, as it would in a walk through the list.
    for (std::size_t i : patterned_) {
        if (i >= first) break;
        const Route& r = routes_[i];
        if (r.method == method && std::regex_match(path, r.pattern)) return &r.handler;
    }
    return first < routes_.size() ? &routes_[first].handler : nullptr;
}

struct HttpFront::Impl {
    HttpFrontOptions options;
    // One loop per thread, each with its share of the connections: no locks between threads on the
    // way through a request. The first also accepts.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
    std::vector<std::unique_ptr<HttpLoopHook>> hooks; // the loops', in their order; null for none
    std::size_t next = 0;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> retry;
    std::vector<std::thread> threads;
    std::unique_ptr<HandlerPool> pool;
    int port = 0;
    bool running = false;

    std::size_t nextLoop() { return next++ % loops.size(); }

    void begin(tcp::socket socket, std::size_t loop) {
        beast::error_code ignored;
        // Heads and bodies go out in one write, but the game's small requests want no Nagle wait.
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<Session>(std::move(socket), options, *pool, hooks[loop].get());
        asio::post(session->executor(), [session] { session->run(); });
    }

    void accept() {
        const std::size_t loop = nextLoop();
        acceptor->async_accept(*loops[loop], [this, loop](beast::error_code ec, tcp::socket socket) {
            if (!acceptor->is_open()) return;
            if (ec) {
                // Out of descriptors, most likely: try again shortly rather than spin.
                retry->expires_after(std::chrono::milliseconds(50));
                retry->async_wait([this](beast::error_code e) {
                    if (!e && acceptor->is_open()) accept();
                });
                return;
            }
            begin(std::move(socket), loop);
            // A crowd reconnecting at once overflows the listen queue (and the kernel then drops
            // everyone's SYNs, a normal client's too, for a second) unless it is emptied in one go.
            for (int i = 0; i < 1024; ++i) {
                const std::size_t to = nextLoop();
                tcp::socket more(*loops[to]);
                acceptor->accept(more, ec);
                if (ec) break;
                begin(std::move(more), to);
            }
            accept();
        });
    }
};

HttpFront::HttpFront(HttpFrontOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

HttpFront::~HttpFront() {
    stop();
}

bool HttpFront::start(int port, std::string& error) {
    Impl& m = *impl_;
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(m.options.address, ec);
    if (ec) {
        error = "cannot listen on " + m.options.address + ": not an IP address";
        return false;
    }
    for (int i = 0; i < std::max(1, m.options.threads); ++i) {
        m.loops.push_back(std::make_unique<asio::io_context>(1));
        m.busy.push_back(asio::make_work_guard(*m.loops.back()));
    }
    m.acceptor.emplace(*m.loops.front());
    m.retry.emplace(*m.loops.front());
    tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    m.acceptor->open(endpoint.protocol(), ec);
    // SO_REUSEADDR lets a restart bind while old connections linger in TIME_WAIT. Never SO_REUSEPORT:
    // with it a second server on the port starts without a word and the kernel splits the requests
    // between two databases.
    if (!ec) m.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) m.acceptor->bind(endpoint, ec);
    // A burst of clients connecting at once (the tests, the bench, a game reconnecting) must not
    // have SYNs dropped.
    if (!ec) m.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (port == 0)
            error = "cannot bind " + m.options.address + " to any port: " + ec.message();
        else
            error = "cannot listen on " + m.options.address + ":" + std::to_string(port) +
                    (ec == asio::error::address_in_use
                         ? std::string(": the port is in use (another tidewell-server?)")
                         : ": " + ec.message());
        m.acceptor.reset();
        m.retry.reset();
        m.busy.clear();
        m.loops.clear();
        return false;
    }
    m.port = m.acceptor->local_endpoint().port();
    m.acceptor->non_blocking(true, ec);
    int handlers = m.options.handlerThreads;
    if (handlers <= 0) handlers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);
    m.pool = std::make_unique<HandlerPool>(handlers, m.options.handlerThreadsAtMost, m.options.handlerQueue);
    for (auto& loop : m.loops)
        m.hooks.push_back(m.options.loopHook ? m.options.loopHook(*loop) : nullptr);
    m.accept();
    m.running = true;
    for (auto& loop : m.loops)
        m.threads.emplace_back([&loop = *loop] { loop.run(); });
    return true;
}

int HttpFront::port() const {
    return impl_->running ? impl_->port : 0;
}

void HttpFront::stop() {
    Impl& m = *impl_;
    if (!m.running) return;
    m.running = false;
    asio::post(*m.loops.front(), [&m] {
        beast::error_code ignored;
        m.acceptor->close(ignored);
    });
    // The handlers under way finish while the loops still run, so their answers can still go out.
    m.pool->stop();
    for (auto& loop : m.loops)
        loop->stop();
    for (std::thread& t : m.threads)
        t.join();
    m.threads.clear();
    // The hooks' pending work holds connections, whose sockets need their loops.
    m.hooks.clear();
    // The connections still open go with the loops' pending work.
    m.retry.reset();
    m.acceptor.reset();
    m.busy.clear();
    m.loops.clear();
    m.pool.reset();
    m.port = 0;
}

} // namespace server
