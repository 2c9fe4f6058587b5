#pragma once
// The development server's HTTP as its handlers see it: a request, a response and a table of routes.
// The listener under it (server/HttpFront.cpp) is event-driven, so a connection that idles or trickles
// costs a socket and a few kilobytes, never a thread. The loop threads only read, parse and write; the
// handlers run on a pool of their own, so a slow one (a commit, a database round trip) holds up no
// other connection, and one that waits on the database lends its place to the next request. A loop
// hook may take a request on the loop itself (a read on a socket the loop watches) and answer later.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace server {

struct HttpRequest {
    std::string method; // "GET", "POST", …; a HEAD request is routed as GET
    std::string target; // as sent: path and query
    std::string path;   // the target's path, "%XX" decoded
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int localPort = 0;
    // The connection's other end as the front saw it ("127.0.0.1", "::1"; an IPv4 client of an IPv6
    // listener as IPv4). A proxy's, when one is in front; what it forwards is only a header.
    std::string peerAddress;
    // When the front had the whole request, before it waited for a handler thread.
    std::chrono::steady_clock::time_point received{};

    // The first header of that name (any case), else "".
    std::string header(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;

    void setHeader(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
    }
    void setContent(std::string b, std::string type) {
        body = std::move(b);
        contentType = std::move(type);
    }
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// The answer to a request a loop hook took, given later: from any thread, once. The connection waits
// for it (reading nothing more) as it waits for a handler.
class HttpLater {
  public:
    using Send = void (*)(const std::shared_ptr<void>& connection, HttpResponse&& response);
    using Hand = void (*)(const std::shared_ptr<void>& connection);
    HttpLater(std::shared_ptr<void> connection, Send send, Hand hand)
        : connection_(std::move(connection)), send_(send), hand_(hand) {}
    void operator()(HttpResponse response) const { send_(connection_, std::move(response)); }
    // In place of an answer: the request goes to the handler pool after all, as if the hook had
    // declined it (a read whose connection went away while it was under way).
    void toHandlers() const { hand_(connection_); }

  private:
    std::shared_ptr<void> connection_;
    Send send_;
    Hand hand_;
};

// Work a server does on a loop thread itself, before a request would go to the handler pool: a read
// that waits on a socket the loop watches needs no thread of its own. One per loop.
class HttpLoopHook {
  public:
    virtual ~HttpLoopHook() = default;
    // On the loop thread, with a whole request. true when it takes the request and answers it through
    // later; false sends it to the handler pool as ever.
    virtual bool take(const HttpRequest& request, const HttpLater& later) = 0;
};

// Routes by method and a pattern the whole path must match; the first route added wins. A pattern
// that is a plain path (no operators, only escaped ones, as in "checkgame\\.php") is found by a hash lookup;
// only the other patterns are matched one by one, and only those added before it.
class HttpRouter {
  public:
    void add(std::string method, const std::string& pattern, HttpHandler handler);
    void get(const std::string& pattern, HttpHandler h) { add("GET", pattern, std::move(h)); }
    void post(const std::string& pattern, HttpHandler h) { add("POST", pattern, std::move(h)); }
    void del(const std::string& pattern, HttpHandler h) { add("DELETE", pattern, std::move(h)); }
    // The handler for the request, or nullptr.
    const HttpHandler* find(const std::string& method, const std::string& path) const;

  private:
    struct Route {
        std::string method;
        std::regex pattern;
        HttpHandler handler;
    };
    std::vector<Route> routes_;
    // Method, then plain path, to the first route of that path; and the routes that need their regex.
    std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> exact_;
    std::vector<std::size_t> patterned_;
};

struct HttpFrontOptions {
    // Loop threads: they read, parse and write, and give the front's own answers.
    int threads = 8;
    // The address to bind: loopback unless the instance sits behind a balancer on another host.
    std::string address = "127.0.0.1";
    // Handlers that run at once. 0: as many as the machine has cores, from 2 to 8.
    int handlerThreads = 0;
    // Handler threads in all: a handler waiting on the database (server/Waiting.h) leaves its place
    // to another thread, up to this many, so waiting writes do not cap the requests in flight.
    int handlerThreadsAtMost = 256;
    // Whole requests waiting for a handler thread; past it a request is answered 503 at once.
    std::size_t handlerQueue = 1024;
    // The Retry-After of that 503, in seconds.
    int retryAfterSeconds = 1;
    // From a request's first byte to the end of its body; past it the client gets 408 and is closed.
    int requestDeadlineMs = 10000;
    // How long a connection may wait between requests (and before its first one) with nothing sent.
    int keepAliveMs = 2000;
    // Bodies past this are refused with 413 however they are framed.
    std::size_t bodyLimit = 8192;
    std::size_t headLimit = 16384;
    // Answers a whole request; runs on a handler thread, several at once.
    HttpHandler serve;
    // Told of every answer the front gives itself (408, 413, 431, 400, 503) with why, for the log; runs on
    // a loop thread.
    std::function<void(const HttpRequest&, const HttpResponse&, std::chrono::steady_clock::time_point start,
                       const std::string& why)>
        refused;
    // Makes each loop's hook as the front starts, before the loop runs; nullptr, or no maker, for none.
    // A hook goes once its loop has stopped, before the loop itself; what it has not answered then
    // is dropped, as the requests waiting for a handler are.
    std::function<std::unique_ptr<HttpLoopHook>(boost::asio::io_context& loop)> loopHook;
};

class HttpFront {
  public:
    explicit HttpFront(HttpFrontOptions options);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds the address's port (0 picks a free port) and serves on the loop threads. false with a reason.
    bool start(int port, std::string& error);
    int port() const;
    // Stops accepting, lets the handlers under way return and joins the threads; requests still
    // waiting for a handler are dropped unanswered, their handlers never run. Idempotent.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace server
