// The HTTP client against scripted servers on loopback (plain POSIX sockets, a thread each), and
// parseJson.
#include "support/Fixture.h"

#include "platform/Http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// One request as the server received it. The head leaves out the request line, and the body holds
// exactly as many bytes as Content-Length announced.
struct Request {
    std::string method, target, head, body; // head: the header lines, as sent
    // The value of a header (name case-insensitive), or "" when absent.
    std::string header(const std::string& name) const {
        std::istringstream in(head);
        // The colon is part of what is compared, so asking for "Content" does not match
        // "Content-Length". The first matching line wins.
        std::string line, want = lower(name) + ":";
        while (std::getline(in, line)) {
            // getline splits at the line feed only, so the carriage return that ends a header line
            // would otherwise stay in the value: "Content-Length: 42\r" has to give "42".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (lower(line.substr(0, want.size())) == want) {
                std::string v = line.substr(want.size());
                // If the value is nothing but spaces, the search gives npos and the whole of it is
                // erased, so the result is "" just as for an absent header.
                v.erase(0, v.find_first_not_of(' '));
                return v;
            }
        }
        return {};
    }
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    static std::string lower(std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
};

// send may take only part of the data, so the loop goes on with the rest, and an interrupted call
// is tried again. MSG_NOSIGNAL matters here: a client that gives up on an oversized answer closes
// its end, and without the flag the next send would kill the test process with SIGPIPE. False
// means the peer is gone.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Builds a whole answer with its true length, so answer(404, "gone") announces 4 bytes. Each
// header line in extra must bring its own "\r\n", because the empty line that ends the head
// follows it directly.
std::string answer(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " Scripted\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Accepts on 127.0.0.1:<any>, reads each request and hands it to the handler with the socket;
// the handler writes whatever it likes and says whether to keep the connection for another.
class TestServer {
  public:
    using Handler = std::function<bool(const Request&, int fd, TestServer&)>;

    // Everything the threads read is ready before the acceptor starts, which is why that comes
    // last. The socket is already listening when the constructor returns, so a client can connect
    // at once.
    explicit TestServer(Handler handler) : handler_(std::move(handler)) {
        if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        // The port is left at 0, which lets the system choose a free one; getsockname then tells
        // which it was. Tests can run side by side without agreeing on numbers.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("listen");
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~TestServer() {
        (void)!::write(wake_[1], "x", 1); // stays readable: every thread sees it
        // The acceptor is joined first because it is the thread that adds to the connections;
        // after that the list can no longer grow and is walked without a lock. The descriptors are
        // closed last, since the threads poll them until they end.
        acceptor_.join();
        for (std::thread& t : connections_)
            t.join();
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Hands out a copy made under the lock, so a test can look through it while connection threads
    // are still adding requests.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // For a handler that never answers: returns when the server stops.
    void waitForStop() {
        // Waits without a time limit on the stop pipe alone, trying again after an interrupting
        // signal. The byte is left unread, so any number of waiting threads wake from the one
        // write.
        pollfd p{wake_[0], POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }

  private:
    // Waits for fd to be readable; false when the server stops first.
    bool readable(int fd) {
        // Two descriptors are watched, so a thread waiting for data or a connection also notices
        // the stop at once.
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            // The stop wins even when fd has data too. Any event on fd counts as readable, a
            // hang-up or error included, because the recv or accept that follows will then report
            // it.
            return r > 0 && !(p[1].revents & POLLIN) && p[0].revents;
        }
    }
    void acceptLoop() {
        while (readable(listen_)) {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept only costs that connection: the loop goes back to waiting for the
            // next one.
            if (fd < 0) continue;
            connections_.emplace_back([this, fd] { serve(fd); }); // joined after this loop ends
        }
    }
    // Takes one request out of the buffer and leaves what follows it there, so on a connection
    // that is kept open the next call begins with the bytes already received. False means that the
    // peer or the server stopped before the request was complete.
    bool readRequest(int fd, std::string& buf, Request& req) {
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos)
            if (!fill(fd, buf)) return false;
        // Two of the four end bytes are kept, so that the last header line, too, ends in "\r\n"
        // and the search below finds a line end even when there are no headers at all. All four
        // are then removed from the buffer.
        std::string head = buf.substr(0, end + 2);
        buf.erase(0, end + 4);
        std::istringstream first(head);
        first >> req.method >> req.target;
        req.head = head.substr(head.find("\r\n") + 2);
        std::string cl = req.header("Content-Length");
        // Without a Content-Length the body is taken to be empty, as for a GET; a chunked request
        // body is not understood here.
        size_t want = cl.empty() ? 0 : std::stoul(cl);
        // A client may hold back a large body until it is told to go on. Without this interim
        // answer it would sit waiting while the server waited for the body.
        if (Request::lower(req.header("Expect")) == "100-continue" &&
            !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
            return false;
        // Part or all of the body may have arrived along with the head, so only what is still
        // lacking is read.
        while (buf.size() < want)
            if (!fill(fd, buf)) return false;
        req.body = buf.substr(0, want);
        buf.erase(0, want);
        return true;
    }
    // Adds whatever has arrived, at most 16384 bytes at a time, which is why the callers loop. A
    // stop, a closed connection and a failed read all give false.
    bool fill(int fd, std::string& buf) {
        if (!readable(fd)) return false;
        char tmp[16384];
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
        return true;
    }
    void serve(int fd) {
        std::string buf;
        // A fresh Request for every round, so nothing of the last one stays behind. The buffer
        // lives outside the loop because it may already hold the start of the next request.
        for (Request req; readRequest(fd, buf, req); req = {}) {
            {
                // Noted before the handler answers, so a test that has its answer can count on
                // finding the request. The lock ends before the handler runs: a stalling handler
                // would otherwise hold it until the stop and block requests().
                std::lock_guard lock(mutex_);
                requests_.push_back(req);
            }
            // Leaving the loop closes the connection, which some handlers use as the end of their
            // answer.
            if (!handler_(req, fd, *this)) break;
        }
        ::close(fd);
    }

    Handler handler_;
    // The pipe's reading end is polled by the threads; its writing end is used once, by the
    // destructor.
    int listen_ = -1, wake_[2] = {-1, -1}, port_ = 0;
    std::thread acceptor_;
    // Touched by the acceptor thread while it runs and by the destructor only after joining it, so
    // the mutex need not cover it.
    std::vector<std::thread> connections_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

// A port nothing listens on: bound, noted, closed.
int refusedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// --- scripted answers ---
TestServer::Handler fixed(int status, std::string body, std::string extra = "") {
    // The answer is captured by value, since the handler outlives this call. It returns what
    // sendAll returns, so the connection is kept for another request as long as the sending works.
    return [=](const Request&, int fd, TestServer&) { return sendAll(fd, answer(status, body, extra)); };
}
// No length is announced, so the client can notice an oversized answer only while receiving it.
TestServer::Handler chunked(size_t total) {
    return [total](const Request&, int fd, TestServer&) {
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return false;
        for (size_t sent = 0; sent < total;) {
            // Pieces of at most 65536 bytes, each led by its size in hexadecimal: 4097 bytes go
            // out as one chunk headed "1001". The chunk of size 0 at the end completes the answer.
            size_t n = std::min<size_t>(total - sent, 65536);
            std::ostringstream size;
            size << std::hex << n;
            if (!sendAll(fd, size.str() + "\r\n" + std::string(n, 'c') + "\r\n")) return false;
            sent += n;
        }
        return sendAll(fd, "0\r\n\r\n");
    };
}
// With neither a length nor chunks, the closing of the connection is what ends the body, hence the
// false at the end. Each step counts a full 65536 even when the last piece is shorter, which
// merely ends the loop: 4096 bytes are one piece.
TestServer::Handler closeDelimited(size_t total) {
    return [total](const Request&, int fd, TestServer&) {
        if (sendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
            for (size_t sent = 0;
                 sent < total && sendAll(fd, std::string(std::min<size_t>(total - sent, 65536), 'd'));)
                sent += 65536;
        return false;
    };
}
// Takes the request and then stays silent with the connection open until the server is destroyed,
// so only the client's own time-out or destruction can end the wait.
TestServer::Handler stall() {
    return [](const Request&, int, TestServer& s) {
        s.waitForStop();
        return false;
    };
}
// Promises 1000 bytes and closes after 100, so the answer has a good status but an incomplete
// body.
TestServer::Handler closeHalfWay() {
    return [](const Request&, int fd, TestServer&) {
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'h'));
        return false;
    };
}
TestServer::Handler closeAtOnce() {
    return [](const Request&, int, TestServer&) { return false; };
}

// Counts completions and keeps a copy of the latest result. The callback holds a pointer to this
// object, so it must stay in place until the request has completed or its client is gone.
struct Outcome {
    int calls = 0;
    HttpResult last;
    HttpDone done() {
        return [this](const HttpResult& r) {
            ++calls;
            last = r;
        };
    }
};

// Sorted, because a directory is listed in no particular order and the tests compare whole lists.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads in binary so that the bytes can be compared with what was sent; a file that cannot be
// opened reads as "".
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An upper limit, not a delay: poll returns as soon as nothing is left to wait for, as the failure
// test's bound of 3000 ms requires.
constexpr int DRAIN_MS = 5000;

} // namespace

// ---------- POST ----------

TEST(Http, PostSendsTheBodyAsGivenAndDeliversTheAnswerWhateverTheStatus) {
    struct Case {
        int status;
        std::string request, answer;
    };
    // The bodies include percent escapes, nothing at all, a zero byte and more than 2 MB. The
    // length 9 is passed for the binary one because the string would otherwise end at the zero
    // after "bin".
    const Case cases[] = {
        {200, "a=1&b=%E0%B8%81&c=", R"({"ok":true})"},
        {404, "x=y", "no such page"},
        {500, "", "oops"}, // any status: the protocol layer judges the body
        {200, std::string("bin\0ary=1", 9), ""},
        {200, "big=" + std::string(2 << 20, 'z'), "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TestServer server(fixed(c.status, c.answer));
        Http http;
        Outcome o;
        http.post(server.url("/member/login.php"), c.request, o.done());
        http.poll(DRAIN_MS);
        ASSERT_EQ(o.calls, 1);
        // An answer with status 404 or 500 is still an answer: error stands for a request that
        // brought none.
        EXPECT_FALSE(o.last.error) << o.last.errorText;
        EXPECT_EQ(o.last.status, c.status);
        EXPECT_EQ(o.last.body, c.answer);
        EXPECT_TRUE(o.last.file.empty());
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].target, "/member/login.php");
        EXPECT_EQ(reqs[0].body, c.request);
        EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(reqs[0].header("Content-Length"), std::to_string(c.request.size()));
        EXPECT_FALSE(http.busy());
    }
}

TEST(Http, FailuresEndWithErrorAndOneCompletion) {
    struct Case {
        const char* name;
        TestServer::Handler handler; // null: a refused connection
        HttpOptions options;
        const char* why; // part of errorText, or ""
    };
    // Going over by a single byte must fail in the announced and the chunked form alike; the test
    // after this one shows that exactly 4096 bytes pass.
    const size_t LIMIT = 4096;
    const Case cases[] = {
        {"refused", nullptr, {}, ""},
        {"stall past the time-out", stall(), {.timeoutMs = 300}, ""},
        {"too large, announced", fixed(200, std::string(1 << 20, 'x')), {.maxAnswerBytes = LIMIT}, "larger"},
        {"one byte too large, announced",
         fixed(200, std::string(LIMIT + 1, 'x')),
         {.maxAnswerBytes = LIMIT},
         "larger"},
        {"too large, chunked", chunked(1 << 20), {.maxAnswerBytes = LIMIT}, "larger"},
        {"one byte too large, chunked", chunked(LIMIT + 1), {.maxAnswerBytes = LIMIT}, "larger"},
        {"too large, until close", closeDelimited(1 << 20), {.maxAnswerBytes = LIMIT}, "larger"},
        {"closed half-way", closeHalfWay(), {}, ""},
        {"closed without an answer", closeAtOnce(), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server holds threads and a mutex and cannot be moved, so it is built in place, and
        // only for the cases that have a handler. The refused case keeps the address of a port
        // nobody listens on.
        std::optional<TestServer> server;
        std::string url = "http://127.0.0.1:" + std::to_string(refusedPort()) + "/";
        if (c.handler) {
            server.emplace(c.handler);
            url = server->url();
        }
        Http http(c.options);
        Outcome o;
        auto t0 = std::chrono::steady_clock::now();
        http.post(url, "a=1", o.done());
        http.poll(DRAIN_MS);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                      .count();
        EXPECT_EQ(o.calls, 1);
        EXPECT_TRUE(o.last.error);
        EXPECT_FALSE(o.last.errorText.empty());
        // An empty "why" is found at position 0 of any text, so those cases ask only that some
        // explanation is given.
        EXPECT_NE(o.last.errorText.find(c.why), std::string::npos) << o.last.errorText;
        EXPECT_TRUE(o.last.body.empty());
        // Below the 5000 ms given to poll, so the failure itself must end the wait. For the 300 ms
        // time-out the lower bound of 250 shows that it was not cut short, with some room for the
        // clock.
        EXPECT_LT(ms, 3000);
        if (c.options.timeoutMs == 300) {
            EXPECT_GE(ms, 250);
        }
        EXPECT_FALSE(http.busy());
        // Further polls, one of them with time to wait, must not deliver the same failure again.
        http.poll(0);
        http.poll(50);
        EXPECT_EQ(o.calls, 1);
    }
}

TEST(Http, AnAnswerOfExactlyTheBoundIsDelivered) {
    const size_t LIMIT = 4096;
    // The same size in the three ways an answer can end: by its announced length, by a last chunk
    // and by closing the connection. The bound is inclusive in each.
    const TestServer::Handler handlers[] = {fixed(200, std::string(LIMIT, 'x')), chunked(LIMIT),
                                            closeDelimited(LIMIT)};
    for (const auto& h : handlers) {
        TestServer server(h);
        Http http({.maxAnswerBytes = LIMIT});
        Outcome o;
        http.post(server.url(), "", o.done());
        http.poll(DRAIN_MS);
        ASSERT_EQ(o.calls, 1);
        EXPECT_FALSE(o.last.error) << o.last.errorText;
        EXPECT_EQ(o.last.body.size(), LIMIT);
    }
}

// ---------- GET ----------

TEST(Http, DownloadSavesTheFileOn2xx) {
    // The PNG signature contains a line break and a control character, and 50000 zero bytes follow
    // it. Text conversion or string handling that stops at a zero would change the 50008 bytes.
    const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(50000, '\0');
    TestServer server(fixed(200, picture));
    Http http;
    Outcome o;
    http.download(server.url("/pics/club.png"), "club.png", o.done());
    http.poll(DRAIN_MS);
    ASSERT_EQ(o.calls, 1);
    EXPECT_FALSE(o.last.error) << o.last.errorText;
    EXPECT_EQ(o.last.status, 200);
    EXPECT_EQ(o.last.file, http.tempDir() + "/club.png");
    EXPECT_EQ(slurp(o.last.file), picture);
    EXPECT_EQ(entries(http.tempDir()), std::vector<std::string>{"club.png"}); // no part file left
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/pics/club.png");
}

// A chain of redirects /hop/1 -> /hop/2 -> ... ending in a picture at /hop/<last>; a Location of
// its own for the hop named in `elsewhere` (another host, another scheme).
TestServer::Handler hops(int last, std::string picture, int elsewhereAt = 0, std::string elsewhere = "") {
    return [=](const Request& req, int fd, TestServer& s) {
        // The hop number comes from the request path, so the handler needs no state of its own:
        // "/hop/2" gives 2 and leads to "/hop/3", until the last number brings the picture.
        const int n = std::stoi(req.target.substr(std::string("/hop/").size()));
        if (n >= last) return sendAll(fd, answer(200, picture));
        // Hops are counted from 1, so the default of 0 matches none and the chain stays on this
        // server.
        const std::string next = n == elsewhereAt ? elsewhere : s.url("/hop/" + std::to_string(n + 1));
        return sendAll(fd, answer(302, "<a>moved</a>", "Location: " + next + "\r\n"));
    };
}

TEST(Http, ADownloadFollowsUpToThreeRedirectsOnOneHost) {
    const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'p');
    struct Case {
        int redirects;
        bool saved;
    };
    for (Case c : {Case{0, true}, Case{1, true}, Case{3, true}, Case{4, false}}) {
        SCOPED_TRACE(c.redirects);
        // The picture lies one hop beyond the redirects: with 3 it is at /hop/4 and takes four
        // requests. With 4 it would be at /hop/5, but the fourth redirect is not followed, so that
        // case also ends after four.
        TestServer server(hops(1 + c.redirects, picture));
        Http http;
        Outcome o;
        http.download(server.url("/hop/1"), "face.png", o.done());
        http.poll(DRAIN_MS);
        ASSERT_EQ(o.calls, 1);
        EXPECT_EQ(o.last.error, !c.saved) << o.last.errorText;
        EXPECT_EQ(server.requests().size(), size_t(std::min(c.redirects, 3) + 1)); // no fifth request
        if (c.saved) {
            EXPECT_EQ(slurp(o.last.file), picture); // the redirect pages are not in it
            EXPECT_EQ(entries(http.tempDir()), std::vector<std::string>{"face.png"});
        } else {
            EXPECT_NE(o.last.errorText.find("redirects"), std::string::npos) << o.last.errorText;
            EXPECT_TRUE(entries(http.tempDir()).empty());
        }
    }
}

TEST(Http, ARedirectToAnotherHostOverPlainHttpIsRefused) {
    // "localhost" is another host name than 127.0.0.1, though it is the same machine.
    TestServer other(fixed(200, "pic"));
    // Of the other server's address only the part after the last colon is used, the port with its
    // slash, put behind the other host name. The target is a real server with a picture, so
    // following the redirect would succeed and be seen.
    TestServer first(hops(3, "pic", 1, "http://localhost:" + other.url().substr(other.url().rfind(':') + 1)));
    Http http;
    Outcome o;
    http.download(first.url("/hop/1"), "face.png", o.done());
    http.poll(DRAIN_MS);
    ASSERT_EQ(o.calls, 1);
    EXPECT_TRUE(o.last.error);
    // The refusal comes before any contact: the other server must not even receive the request.
    EXPECT_TRUE(other.requests().empty());
    EXPECT_TRUE(entries(http.tempDir()).empty());
}

// From https any host will do as long as the target is https too. From plain http the host must
// stay the same, compared without regard to case, but the scheme may rise to https and the port
// may change. Other schemes and text that is no address are refused.
TEST(Http, RedirectRules) {
    struct Case {
        const char *from, *to;
        bool allowed;
    } cases[] = {
        {"https://graph.example.com/1/picture", "https://cdn.example.net/p.jpg", true},
        {"https://graph.example.com/1/picture", "http://cdn.example.net/p.jpg", false},
        {"https://graph.example.com/1/picture", "http://graph.example.com/p.jpg", false}, // never off https
        {"http://127.0.0.1:8391/graph/1/picture", "http://127.0.0.1:8391/www/p.png", true},
        {"http://127.0.0.1:8391/graph/1/picture", "https://127.0.0.1/p.png", true},
        {"http://127.0.0.1:8391/graph/1/picture", "http://cdn.example.net/p.png", false},
        {"http://127.0.0.1:8391/graph/1/picture", "https://cdn.example.net/p.png", false},
        {"http://Graph.Example.com/a", "http://graph.example.com/b", true},
        {"http://x/a", "ftp://x/b", false},
        {"http://x/a", "file:///etc/passwd", false},
        {"http://x/a", "not an address", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(redirectAllowed(c.from, c.to), c.allowed);
    }
}

TEST(Http, GetAndDeleteDeliverTheAnswerTextWhateverTheStatus) {
    for (int status : {200, 400}) {
        SCOPED_TRACE(status);
        TestServer server(fixed(status, R"({"a":1})"));
        Http http;
        // Both requests are under way together, so each has its own Outcome to show that the
        // answers are not mixed up.
        Outcome got, deleted;
        http.get(server.url("/me?fields=id"), got.done());
        http.del(server.url("/123_456?access_token=t"), deleted.done());
        http.poll(DRAIN_MS);
        ASSERT_EQ(got.calls, 1);
        ASSERT_EQ(deleted.calls, 1);
        for (const Outcome* o : {&got, &deleted}) {
            EXPECT_FALSE(o->last.error);
            EXPECT_EQ(o->last.status, status);
            EXPECT_EQ(o->last.body, R"({"a":1})");
        }
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u);
        // The two travel on their own and may arrive in either order. Sorting by method,
        // descending, puts GET before DELETE.
        std::sort(reqs.begin(), reqs.end(), [](auto& a, auto& b) { return a.method > b.method; });
        EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "GET /me?fields=id");
        EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "DELETE /123_456?access_token=t");
    }
}

TEST(Http, APostFollowsNoRedirect) {
    // The second hop would answer 200, so a status of 302 and a single request show that the
    // redirect was handed over as the answer.
    TestServer server(hops(2, "{}"));
    Http http;
    Outcome o;
    http.post(server.url("/hop/1"), "a=1", o.done());
    http.poll(DRAIN_MS);
    ASSERT_EQ(o.calls, 1);
    EXPECT_EQ(o.last.status, 302);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Http, AFailedDownloadLeavesNoFile) {
    struct Case {
        const char* name;
        TestServer::Handler handler;
        HttpOptions options;
    };
    // Unlike a POST or GET, a download counts a 404 as a failure, since its page is not the wanted
    // file. The redirect case answers 302 for every path, so there is no picture to be had even by
    // following it.
    const Case cases[] = {
        {"404", fixed(404, "<html>not found</html>"), {}},
        {"redirect, not followed", fixed(302, "moved", "Location: /elsewhere.png\r\n"), {}},
        {"too large, announced", fixed(200, std::string(8192, 'p')), {.maxFileBytes = 1024}},
        {"too large, chunked", chunked(8192), {.maxFileBytes = 1024}},
        {"closed half-way", closeHalfWay(), {}},
        {"stall past the time-out", stall(), {.timeoutMs = 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(c.handler);
        Http http(c.options);
        Outcome o;
        http.download(server.url("/x.png"), "x.png", o.done());
        http.poll(DRAIN_MS);
        ASSERT_EQ(o.calls, 1);
        EXPECT_TRUE(o.last.error);
        EXPECT_FALSE(o.last.errorText.empty());
        EXPECT_TRUE(o.last.file.empty());
        // Checked in the folder itself: the part received before the failure must be gone too, not
        // just missing from the result.
        EXPECT_TRUE(entries(http.tempDir()).empty());
    }
}

TEST(Http, AFailedDownloadLeavesAnEarlierFileOfThatNameAlone) {
    // Atomic, because the test changes it while the server's thread reads it.
    std::atomic<bool> found = true;
    TestServer server([&found](const Request&, int fd, TestServer&) {
        return sendAll(fd, found ? answer(200, "first") : answer(404, "gone"));
    });
    Http http;
    Outcome o;
    http.download(server.url(), "a.png", o.done());
    http.poll(DRAIN_MS);
    ASSERT_FALSE(o.last.error) << o.last.errorText;
    found = false;
    // The same name again: the failed answer must neither overwrite nor remove the first file,
    // which shows that incoming data does not go straight into the final name.
    http.download(server.url(), "a.png", o.done());
    http.poll(DRAIN_MS);
    EXPECT_EQ(o.calls, 2);
    EXPECT_TRUE(o.last.error);
    EXPECT_EQ(slurp(http.tempDir() + "/a.png"), "first");
    EXPECT_EQ(entries(http.tempDir()), std::vector<std::string>{"a.png"});
}

TEST(Http, ABadFileNameFailsInALaterPollWithoutARequest) {
    TestServer server(fixed(200, "picture"));
    Http http;
    // Where "../x" would end up if the name were simply joined to the temporary folder.
    const fs::path escaped = fs::path(http.tempDir()).parent_path() / "x";
    const bool existedBefore = fs::exists(escaped); // the shared temporary folder may hold one
    // Names that climb out, name a folder, are empty or absolute, or hide a zero byte. The last is
    // given its length of 3, or it would shrink to the harmless "a".
    for (const std::string& name :
         std::vector<std::string>{"../x", "a/b", "", ".", "..", "/etc/passwd", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        Outcome o;
        http.download(server.url("/x"), name, o.done());
        // The failure is not reported from inside download, so a caller is not called back before
        // its own call returns. It waits as a queued completion: the client is busy, yet nothing
        // is in flight.
        EXPECT_EQ(o.calls, 0);
        EXPECT_TRUE(http.busy());
        EXPECT_EQ(http.inFlight(), 0u);
        http.poll(0);
        EXPECT_EQ(o.calls, 1);
        EXPECT_TRUE(o.last.error);
        EXPECT_TRUE(o.last.file.empty());
        EXPECT_FALSE(http.busy());
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(entries(http.tempDir()).empty());
    if (!existedBefore) {
        EXPECT_FALSE(fs::exists(escaped));
    }
}

// ---------- the event loop ----------

TEST(Http, CompletionsRunOnlyInsidePoll) {
    TestServer server(fixed(200, "ok"));
    Http http;
    // Four different ways to finish: a good POST, a refused connection, a name rejected without a
    // request and a saved file. They share the rule that nothing is reported outside poll.
    Outcome posted, refused, badName, downloaded;
    http.post(server.url(), "a=1", posted.done());
    http.post("http://127.0.0.1:" + std::to_string(refusedPort()) + "/", "a=1", refused.done());
    http.download(server.url(), "../x", badName.done());
    http.download(server.url(), "ok.txt", downloaded.done());
    // Time enough for every one of them to have finished, were anything running behind our back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(posted.calls + refused.calls + badName.calls + downloaded.calls, 0);
    EXPECT_TRUE(http.busy());
    // Three, not four: the bad name made no request and only has a completion waiting.
    EXPECT_EQ(http.inFlight(), 3u);
    http.poll(DRAIN_MS);
    EXPECT_EQ(posted.calls, 1);
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(badName.calls, 1);
    EXPECT_EQ(downloaded.calls, 1);
    EXPECT_FALSE(posted.last.error);
    EXPECT_TRUE(refused.last.error);
    EXPECT_TRUE(badName.last.error);
    EXPECT_FALSE(downloaded.last.error);
    EXPECT_FALSE(http.busy());
}

TEST(Http, PollWithoutTimeOutNeverWaits) {
    // The server stays silent, so neither poll has anything to deliver and only the waiting is
    // measured.
    TestServer server(stall());
    Http http;
    Outcome o;
    http.post(server.url(), "", o.done());
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        http.poll(0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(o.calls, 0);
    EXPECT_TRUE(http.busy());
    t0 = std::chrono::steady_clock::now();
    http.poll(150); // waits no longer than told
    auto waited = std::chrono::steady_clock::now() - t0;
    // Slightly under the 150 ms asked for, to allow for rounding in the timer; the upper bound
    // leaves room for a busy machine.
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    EXPECT_EQ(o.calls, 0);
}

TEST(Http, RequestsStartedFromACompletionComplete) {
    TestServer server(
        [](const Request& r, int fd, TestServer&) { return sendAll(fd, answer(200, "got " + r.body)); });
    Http http;
    std::vector<std::string> answers;
    // Declared from last to first because each callback refers to the next. They are captured by
    // reference and stay alive through the poll below.
    HttpDone third = [&](const HttpResult& r) { answers.push_back(r.body); };
    HttpDone second = [&](const HttpResult& r) {
        answers.push_back(r.body);
        http.download(server.url(), "saved.txt", [&](const HttpResult& d) {
            // The file can be read as soon as its completion runs. A GET has no body, so the
            // server's echo saved in it is just "got ".
            answers.push_back(slurp(d.file));
            http.post(server.url(), "n=3", third);
        });
    };
    http.post(server.url(), "n=1", [&](const HttpResult& r) {
        answers.push_back(r.body);
        http.post(server.url(), "n=2", second);
    });
    http.poll(DRAIN_MS); // one poll waits for the requests its completions start too
    EXPECT_EQ(answers, (std::vector<std::string>{"got n=1", "got n=2", "got ", "got n=3"}));
    EXPECT_FALSE(http.busy());
}

TEST(Http, AThrowingCompletionLeavesTheClientUsable) {
    TestServer server(fixed(200, "ok"));
    Http http;
    int thrown = 0;
    Outcome other, bad, after;
    auto throwing = [&](const HttpResult&) {
        ++thrown;
        throw std::runtime_error("handler failed");
    };
    // Three names that fail without a request give a known order of completions, so it is certain
    // which of them lies before the throwing one and which behind it.
    http.download(server.url(), "../bad", bad.done()); // queued first, fails at once
    http.download(server.url(), "../worse", throwing);
    http.download(server.url(), "/no", other.done());
    // The exception passes out through poll after the first completion has been delivered. The one
    // that threw counts as delivered and does not run again.
    EXPECT_THROW(http.poll(0), std::runtime_error);
    EXPECT_EQ(bad.calls, 1);
    EXPECT_EQ(thrown, 1);
    EXPECT_EQ(other.calls, 0); // still queued, delivered by the next poll
    EXPECT_TRUE(http.busy());
    http.poll(0);
    EXPECT_EQ(other.calls, 1);

    http.post(server.url(), "", throwing);
    http.post(server.url(), "", other.done());
    // Either of the two posts may finish first, so the exception may come before or after the
    // other's completion. The loop polls on until the client is idle, with a limit of 100 rounds
    // so that a stuck client fails the test instead of hanging it.
    for (int i = 0; i < 100 && http.busy(); ++i) {
        try {
            http.poll(DRAIN_MS);
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_EQ(thrown, 2);
    EXPECT_EQ(other.calls, 2);
    EXPECT_FALSE(http.busy());
    // A plain request afterwards shows that nothing was left broken by the two exceptions.
    http.post(server.url(), "", after.done());
    http.poll(DRAIN_MS);
    EXPECT_EQ(after.calls, 1);
    EXPECT_FALSE(after.last.error) << after.last.errorText;
}

TEST(Http, DestroyingAbortsWhatIsInFlightWithoutCompletions) {
    TestServer server(stall());
    Outcome o;
    std::string dir;
    {
        // The client ends before the server and the Outcome, so the stalled requests are still
        // open when its destructor runs, and a wrongly delivered completion would be counted.
        Http http;
        dir = http.tempDir();
        http.post(server.url(), "a=1", o.done());
        http.download(server.url(), "never.png", o.done());
        // Gets the two requests under way. The third is started after it and not polled again, so
        // its failure is still queued at the end of the scope and must be dropped with the rest.
        http.poll(50);
        http.download(server.url(), "../queued", o.done()); // a completion waiting to be delivered
        EXPECT_EQ(http.inFlight(), 2u);
        EXPECT_TRUE(fs::exists(dir));
    }
    EXPECT_EQ(o.calls, 0);
    EXPECT_FALSE(fs::exists(dir));
}

TEST(Http, TempDirIsMadeOnceUnderTheSystemTempFolderAndRemovedWithItsFiles) {
    std::string dir;
    {
        Http http;
        dir = http.tempDir();
        // Both sides go through parent_path because the system's path may end in a slash: "/tmp/"
        // joined with "x" and cut again gives "/tmp".
        EXPECT_EQ(fs::path(dir).parent_path(), (fs::temp_directory_path() / "x").parent_path());
        EXPECT_EQ(fs::path(dir).filename().string().rfind("tidewell-", 0), 0u);
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(http.tempDir(), dir);
        // The mask keeps the rights of the group and of others; none may be set, so only the owner
        // can get into the folder.
        EXPECT_EQ(fs::status(dir).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
        // A file the client did not write itself must not keep the folder from being removed.
        std::ofstream(dir + "/left.txt") << "x";
    }
    EXPECT_FALSE(fs::exists(dir));
}

// ---------- the runtime's client ----------

class HttpRuntimeTest : public testing_support::RuntimeTest {};

TEST_F(HttpRuntimeTest, TheRuntimePollsItsClientBeforeEachFrame) {
    TestServer server(fixed(200, "hello"));
    std::vector<std::string> got;
    // The request is started from a timer inside a frame, because the order of polling and timers
    // is what is being tested.
    rt().after(10, Owner::none(), [&] {
        rt().http().post(server.url(), "q=1", [&](const HttpResult& r) { got.push_back(r.body); });
    });
    run(20); // the timer fires inside this frame, after the frame's poll
    // The client was polled before the timer fired, so the answer cannot arrive within this frame,
    // however quick the server is.
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(rt().ioBusy());
    rt().pollIo(15000); // what the headless driver does before the next frame
    EXPECT_EQ(got, std::vector<std::string>{"hello"});
    EXPECT_FALSE(rt().ioBusy());
}

TEST(HttpRuntime, TheRuntimeDropsRequestsInFlightWhenItEnds) {
    // Outlives the runtime in the block below, so the request is still unanswered when the runtime
    // ends. pollIo(0) gets it going without waiting.
    TestServer server(stall());
    int calls = 0;
    std::string dir;
    {
        platform::Runtime runtime(testing_support::headlessOptions());
        dir = runtime.http().tempDir();
        runtime.http().post(server.url(), "", [&](const HttpResult&) { ++calls; });
        runtime.pollIo(0);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(dir));
}

// ---------- parseJson ----------

TEST(ParseJson, AcceptsOrdinaryDocumentsAndRefusesTheRest) {
    // Nesting this deep must end in a refusal, whether or not the brackets are closed; a parser
    // that called itself for every level could run out of stack.
    const std::string deepOpen(100000, '[');
    const std::string deepBalanced = deepOpen + std::string(100000, ']');
    auto nested = [](int n) { return std::string(size_t(n), '[') + std::string(size_t(n), ']'); };
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Depth counts only real nesting: brackets inside strings do not add to it, even after an
    // escaped quote. The default bound lies between 64 and 65. The UTF-8 cases are a byte that
    // cannot occur, a lead byte without its follower, an overlong form and a sequence cut short.
    const Case cases[] = {
        {"object", R"({"status":"ok","score":1200,"teams":[{"id":3,"name":"ชลบุรี"}],"x":null})", true},
        {"scalar", "42", true},
        {"string with brackets",
         R"(["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{{{"])", true},
        {"escaped quote, then brackets",
         R"(["\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "\\"])", true},
        {"64 deep", nested(64), true},
        {"65 deep", nested(65), false},
        {"100000 [", deepOpen, false},
        {"100000 deep, balanced", deepBalanced, false},
        {"100000 { deep", std::string(100000, '{'), false},
        {"invalid UTF-8 byte", "\"\xff\"", false},
        {"invalid UTF-8 sequence", "{\"a\":\"\xc3\x28\"}", false},
        {"overlong UTF-8", "[\"\xc0\xaf\"]", false},
        {"truncated UTF-8", "[\"\xe0\xb8\"]", false},
        {"UTF-8 outside strings", "[1,\xe0\xb8\x81]", false},
        {"truncated object", R"({"a":)", false},
        {"truncated array", "[1,2", false},
        {"truncated string", R"({"a":"bc)", false},
        {"truncated literal", "tru", false},
        {"empty", "", false},
        {"trailing garbage", "{} x", false},
        {"stray closer", "]", false},
        {"html error page", "<html><body>502 Bad Gateway</body></html>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<nlohmann::json> j;
        // Bad text must come back as an empty result, not as an exception.
        EXPECT_NO_THROW(j = parseJson(c.text));
        EXPECT_EQ(j.has_value(), c.ok);
    }
    // Accepting is not enough: the first document is parsed again to see that its number and its
    // Thai text come through unchanged.
    auto j = parseJson(cases[0].text);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["score"], 1200);
    EXPECT_EQ((*j)["teams"][0]["name"], "ชลบุรี");
}

// Each array or object adds one level and a scalar none, so "1" passes with a bound of 0 and "[]"
// needs 1. In the last document the levels are object, array, object, array: 4 is enough and 3 is
// not.
TEST(ParseJson, TheDepthBoundIsTheCallersChoice) {
    EXPECT_TRUE(parseJson("1", 0));
    EXPECT_FALSE(parseJson("[]", 0));
    EXPECT_TRUE(parseJson("[]", 1));
    EXPECT_TRUE(parseJson(R"({"a":[{"b":[]}]})", 4));
    EXPECT_FALSE(parseJson(R"({"a":[{"b":[]}]})", 3));
}
