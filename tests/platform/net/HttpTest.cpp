// The HTTP client against scripted servers on loopback (plain POSIX sockets, a thread each), and
// parseJson.
#include "support/Fixture.h"
#include "support/LoopbackHttp.h"

#include "platform/net/Http.h"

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

using Request = testing_support::HttpRequest;
using TestServer = testing_support::LoopbackHttpServer;
using testing_support::answer;
using testing_support::sendAll;

// A port nothing listens on.
int refusedPort() {
    return testing_support::freeLoopbackPort();
}

// --- scripted answers ---
TestServer::Handler fixed(int status, std::string body, std::string extra = "") {
    // The handler runs on the server's side after this factory has returned, so it captures
    // status, body and extra by copy; references would dangle.
    return [=](const Request&, int fd, TestServer&) { return sendAll(fd, answer(status, body, extra)); };
}
// Sends `total` bytes without announcing their number, so the client can learn that the body is
// too large only by counting what arrives. A total of 4097 goes out as one chunk headed "1001"; 1
// << 20 goes out as sixteen chunks headed "10000".
TestServer::Handler chunked(size_t total) {
    return [total](const Request&, int fd, TestServer&) {
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return false;
        for (size_t sent = 0; sent < total;) {
            size_t n = std::min<size_t>(total - sent, 65536);
            std::ostringstream size;
            // HTTP chunk sizes are hexadecimal: 4096 bytes are announced as "1000". A decimal
            // number here would make the client misread where the chunk ends.
            size << std::hex << n;
            // A failed send is expected when the client hangs up at its bound, so it just ends the
            // handler.
            if (!sendAll(fd, size.str() + "\r\n" + std::string(n, 'c') + "\r\n")) return false;
            sent += n;
        }
        // The zero-length chunk ends the body. Without it, a client still below its bound would
        // keep waiting for the next chunk.
        return sendAll(fd, "0\r\n\r\n");
    };
}
// Gives neither a length nor chunks, so the body lasts until the connection closes. That is why
// the handler returns false even when all was sent. The last step may carry `sent` past `total`,
// which only ends the loop.
TestServer::Handler closeDelimited(size_t total) {
    return [total](const Request&, int fd, TestServer&) {
        if (sendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
            for (size_t sent = 0;
                 sent < total && sendAll(fd, std::string(std::min<size_t>(total - sent, 65536), 'd'));)
                sent += 65536;
        return false;
    };
}
// The answer in pieces of `piece` bytes, each written on its own, so the client meets the bound
// across many small writes rather than in one.
TestServer::Handler chunkedInPieces(size_t total, size_t piece) {
    return [=](const Request&, int fd, TestServer&) {
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return false;
        for (size_t sent = 0; sent < total; sent += piece) {
            // The last piece is cut to what is left: 1000 bytes in pieces of 7 are 142 full pieces
            // and one of 6. 1001 bytes come out even, at 143 pieces.
            size_t n = std::min(piece, total - sent);
            std::ostringstream size;
            size << std::hex << n;
            if (!sendAll(fd, size.str() + "\r\n" + std::string(n, 'c') + "\r\n")) return false;
        }
        return sendAll(fd, "0\r\n\r\n");
    };
}
// Like chunkedInPieces, but the body has no framing at all: the client sees raw bytes up to the
// close and has only its running total to hold against the bound.
TestServer::Handler untilCloseInPieces(size_t total, size_t piece) {
    return [=](const Request&, int fd, TestServer&) {
        // Without TCP_NODELAY the kernel may hold small writes back and join them, and the client
        // would then meet fewer, larger reads than this handler means to cause.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return false;
        for (size_t sent = 0; sent < total; sent += piece) {
            if (!sendAll(fd, std::string(std::min(piece, total - sent), 'd'))) return false;
            // Only so that the pieces reach the client as separate reads; nothing waits on it.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        // Returning false ends the connection, and here the close is the only mark of the body's
        // end.
        return false;
    };
}
// Sends not a single byte and blocks until the server is stopped, so a request to it can end only
// through the client's own time-out or destruction.
TestServer::Handler stall() {
    return [](const Request&, int, TestServer& s) {
        s.waitForStop();
        return false;
    };
}
// Promises 1000 bytes and closes after 100. The 900 missing bytes are what lets the client tell a
// broken transfer from a complete one.
TestServer::Handler closeHalfWay() {
    return [](const Request&, int fd, TestServer&) {
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'h'));
        return false;
    };
}
TestServer::Handler closeAtOnce() {
    return [](const Request&, int, TestServer&) { return false; };
}

// Counts completions and keeps the latest result. One Outcome may serve several requests; `calls`
// then adds up over them while `last` is overwritten.
struct Outcome {
    int calls = 0;
    HttpResult last;
    // The callback holds a bare `this`, so the Outcome must neither move nor go away while a
    // completion can still run. Several tests declare it after the Http and so destroy it first,
    // which relies on the client's destructor running no completions.
    HttpDone done() {
        return [this](const HttpResult& r) {
            ++calls;
            last = r;
        };
    }
};

// directory_iterator gives no particular order, so the names are sorted to make the result
// comparable with a fixed list.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, so compare with non-empty contents or check for the file as well.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An upper limit for one poll, not a fixed wait: poll returns as soon as nothing is left to do.
// The failure test depends on that when it demands an end within 3000 ms.
constexpr int DRAIN_MS = 5000;

} // namespace

// ---------- POST ----------

TEST(Http, PostSendsTheBodyAsGivenAndDeliversTheAnswerWhateverTheStatus) {
    struct Case {
        int status;
        std::string request, answer;
    };
    // The explicit length 9 keeps the NUL inside "bin\0ary=1"; built from the bare literal, the
    // string would stop after "bin". The last case sends 2097156 bytes, four for "big=" and 2 <<
    // 20 for the rest, far more than a single socket write is likely to take.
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
        EXPECT_FALSE(o.last.error) << o.last.errorText;
        EXPECT_EQ(o.last.status, c.status);
        EXPECT_EQ(o.last.body, c.answer);
        // `file` is for downloads; a POST hands its answer over in `body`.
        EXPECT_TRUE(o.last.file.empty());
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].target, "/member/login.php");
        EXPECT_EQ(reqs[0].body, c.request);
        EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
        // The length counts bytes, NUL included: "0" for the empty body, "9" for the binary one.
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
    const size_t LIMIT = 4096;
    // The three kinds of framing are each tried with a body over the bound, since the client can
    // refuse an announced length up front but has to count the other two. LIMIT + 1 pins the edge:
    // 4097 bytes must already fail.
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
        // Filled only when the case has a handler. It is declared outside the `if` so that the
        // server lives until the end of the iteration, while the client is still talking to it.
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
        // Searching for "" finds it at position 0, so cases without a `why` accept any error text;
        // the check above still demands that there is one.
        EXPECT_NE(o.last.errorText.find(c.why), std::string::npos) << o.last.errorText;
        EXPECT_TRUE(o.last.body.empty());
        // Well under DRAIN_MS, so this also shows that poll came back because the request had
        // ended and not because its own wait ran out.
        EXPECT_LT(ms, 3000);
        // The stall case must not end early either. 250 rather than 300 leaves room for timer
        // rounding.
        if (c.options.timeoutMs == 300) {
            EXPECT_GE(ms, 250);
        }
        EXPECT_FALSE(http.busy());
        // Further polls, one without waiting and one with, would bring out a completion delivered
        // twice.
        http.poll(0);
        http.poll(50);
        EXPECT_EQ(o.calls, 1);
    }
}

TEST(Http, AnAnswerOfExactlyTheBoundIsDelivered) {
    const size_t LIMIT = 4096;
    // The bound is inclusive for each kind of framing: 4096 bytes pass here, while the failure
    // test above refuses 4097.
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

// Each piece is no larger than the bound, so a client that checked only the size of a single read
// or chunk would let the answers that are one byte over through. Only a running total gets these
// cases right.
TEST(Http, TheBoundHoldsOverAnAnswerInManySmallPieces) {
    const size_t LIMIT = 1000;
    struct Case {
        const char* name;
        TestServer::Handler handler;
        bool delivered;
        size_t bytes; // of the body, when delivered
    };
    // The piece sizes put the crossing in different places. With 7-byte pieces, 1001 bytes go from
    // 994 to 1001 in the 143rd; with pieces of LIMIT, the first fills the bound exactly and a
    // single byte follows. 999 bytes in threes end one short and must be delivered whole.
    const Case cases[] = {
        {"chunked in 7-byte pieces, exactly the bound", chunkedInPieces(LIMIT, 7), true, LIMIT},
        {"chunked in 7-byte pieces, one byte over", chunkedInPieces(LIMIT + 1, 7), false, 0},
        {"chunked in 1-byte pieces, exactly the bound", chunkedInPieces(LIMIT, 1), true, LIMIT},
        {"chunked in 1-byte pieces, one byte over", chunkedInPieces(LIMIT + 1, 1), false, 0},
        {"chunked, the last piece one byte", chunkedInPieces(LIMIT + 1, LIMIT), false, 0},
        {"until close in 10-byte pieces, exactly the bound", untilCloseInPieces(LIMIT, 10), true, LIMIT},
        {"until close in 10-byte pieces, one byte over", untilCloseInPieces(LIMIT + 1, 10), false, 0},
        {"until close in 3-byte pieces, one byte under", untilCloseInPieces(LIMIT - 1, 3), true, LIMIT - 1},
        {"until close in 3-byte pieces, one byte over", untilCloseInPieces(LIMIT + 1, 3), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(c.handler);
        Http http({.maxAnswerBytes = LIMIT});
        Outcome o;
        http.post(server.url(), "", o.done());
        http.poll(DRAIN_MS);
        ASSERT_EQ(o.calls, 1);
        EXPECT_EQ(o.last.error, !c.delivered) << o.last.errorText;
        if (c.delivered) {
            EXPECT_EQ(o.last.body.size(), c.bytes);
        } else {
            EXPECT_NE(o.last.errorText.find("larger"), std::string::npos) << o.last.errorText;
            // What had arrived before the bound was passed is dropped, so a caller can't mistake a
            // cut answer for a short one.
            EXPECT_TRUE(o.last.body.empty());
        }
    }
}

// ---------- GET ----------

TEST(Http, DownloadSavesTheFileOn2xx) {
    // The length 8 is given explicitly, and the 50000 zero bytes would be lost if the body were
    // handled as a C string or written as text anywhere on its way to the file.
    const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(50000, '\0');
    TestServer server(fixed(200, picture));
    Http http;
    Outcome o;
    http.download(server.url("/pics/club.png"), "club.png", o.done());
    http.poll(DRAIN_MS);
    ASSERT_EQ(o.calls, 1);
    EXPECT_FALSE(o.last.error) << o.last.errorText;
    EXPECT_EQ(o.last.status, 200);
    // The file keeps the name the caller gave, inside the client's own folder; the name in the URL
    // plays no part.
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
    // With last = 3, /hop/1 answers 302 to /hop/2, that one 302 to /hop/3, and /hop/3 sends the
    // picture. Hops are numbered from 1, so the default elsewhereAt of 0 matches none and the
    // chain stays on this server.
    return [=](const Request& req, int fd, TestServer& s) {
        // Needs a target of the form /hop/<number>; substr or stoi throws on others, so callers
        // must start the chain at such a path.
        const int n = std::stoi(req.target.substr(std::string("/hop/").size()));
        if (n >= last) return sendAll(fd, answer(200, picture));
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
    // 3 and 4 are the two sides of the limit; 0 shows that a plain answer takes the same path.
    for (Case c : {Case{0, true}, Case{1, true}, Case{3, true}, Case{4, false}}) {
        SCOPED_TRACE(c.redirects);
        // The picture sits one hop beyond the redirects: three redirects need last = 4, reached by
        // /hop/1 to /hop/4.
        TestServer server(hops(1 + c.redirects, picture));
        Http http;
        Outcome o;
        http.download(server.url("/hop/1"), "face.png", o.done());
        http.poll(DRAIN_MS);
        ASSERT_EQ(o.calls, 1);
        EXPECT_EQ(o.last.error, !c.saved) << o.last.errorText;
        // Three redirects cost four requests. With four, the client also stops after four
        // requests: the fourth answer is one more redirect, which it doesn't follow.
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
    // Hop 1 points at the other server. Its port is cut out of url() as the text after the last
    // colon, and the host is written as "localhost" to make the names differ.
    TestServer first(hops(3, "pic", 1, "http://localhost:" + other.url().substr(other.url().rfind(':') + 1)));
    Http http;
    Outcome o;
    http.download(first.url("/hop/1"), "face.png", o.done());
    http.poll(DRAIN_MS);
    ASSERT_EQ(o.calls, 1);
    EXPECT_TRUE(o.last.error);
    // The refusal comes before any connection: the other server has seen no request, not merely
    // had its answer thrown away.
    EXPECT_TRUE(other.requests().empty());
    EXPECT_TRUE(entries(http.tempDir()).empty());
}

TEST(Http, RedirectRules) {
    // Taken together, from https the target may be on any host but must stay https. From plain
    // http the host must stay the same, though a change to https and another port is fine. Hosts
    // are compared without regard to case, and other schemes or unparsable targets are refused.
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
        Outcome got, deleted;
        // Both requests are started before the poll, so they are in flight together and the one
        // poll has to finish both.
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
        // Requests in flight together may reach the server in either order. Sorting by method,
        // descending, puts GET before DELETE whichever came first.
        std::sort(reqs.begin(), reqs.end(), [](auto& a, auto& b) { return a.method > b.method; });
        EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "GET /me?fields=id");
        EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "DELETE /123_456?access_token=t");
    }
}

TEST(Http, APostFollowsNoRedirect) {
    TestServer server(hops(2, "{}"));
    Http http;
    Outcome o;
    http.post(server.url("/hop/1"), "a=1", o.done());
    http.poll(DRAIN_MS);
    ASSERT_EQ(o.calls, 1);
    // For a POST the redirect itself is the answer: the 302 is delivered, and /hop/2, which would
    // have answered 200, is never asked.
    EXPECT_EQ(o.last.status, 302);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Http, AFailedDownloadLeavesNoFile) {
    struct Case {
        const char* name;
        TestServer::Handler handler;
        HttpOptions options;
    };
    // Downloads are bounded by maxFileBytes, not by maxAnswerBytes. In the redirect case the
    // server gives the same 302 to each request, so no picture can be reached whether or not the
    // client follows it.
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
        // An empty folder means that neither the named file nor a partly written one stayed
        // behind, even in the cases where some bytes had arrived.
        EXPECT_TRUE(entries(http.tempDir()).empty());
    }
}

TEST(Http, AFailedDownloadLeavesAnEarlierFileOfThatNameAlone) {
    // Atomic because the server's thread reads it while the test's thread changes it.
    std::atomic<bool> found = true;
    TestServer server([&found](const Request&, int fd, TestServer&) {
        return sendAll(fd, found ? answer(200, "first") : answer(404, "gone"));
    });
    Http http;
    Outcome o;
    http.download(server.url(), "a.png", o.done());
    http.poll(DRAIN_MS);
    ASSERT_FALSE(o.last.error) << o.last.errorText;
    // Changed only after the first download has been polled to its end, so that one is sure to see
    // 200 and the next one 404.
    found = false;
    http.download(server.url(), "a.png", o.done());
    http.poll(DRAIN_MS);
    EXPECT_EQ(o.calls, 2);
    EXPECT_TRUE(o.last.error);
    // The earlier contents survive, so a failing download must not open or truncate the target
    // before it knows it has succeeded.
    EXPECT_EQ(slurp(http.tempDir() + "/a.png"), "first");
    EXPECT_EQ(entries(http.tempDir()), std::vector<std::string>{"a.png"});
}

TEST(Http, ABadFileNameFailsInALaterPollWithoutARequest) {
    TestServer server(fixed(200, "picture"));
    Http http;
    // Where "../x" would land if the name were simply appended to the temporary folder's path.
    const fs::path escaped = fs::path(http.tempDir()).parent_path() / "x";
    const bool existedBefore = fs::exists(escaped); // the shared temporary folder may hold one
    // The names climb out of the folder, name a subfolder, are empty, stand for a folder, are
    // absolute, or hold a NUL. The last needs its length of 3, or the string would be just "a".
    for (const std::string& name :
         std::vector<std::string>{"../x", "a/b", "", ".", "..", "/etc/passwd", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        Outcome o;
        http.download(server.url("/x"), name, o.done());
        // Even a failure known at once isn't reported from inside download(), so callers may rely
        // on the completion not running before the call returns.
        EXPECT_EQ(o.calls, 0);
        // A completion waiting to be delivered keeps the client busy although no transfer is in
        // flight. A loop that stopped at inFlight() == 0 would lose it; busy() is the one to wait
        // on.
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
    // Four ways to end are covered: an answer, a refused connection, a failure known without a
    // request, and a saved file.
    Outcome posted, refused, badName, downloaded;
    http.post(server.url(), "a=1", posted.done());
    http.post("http://127.0.0.1:" + std::to_string(refusedPort()) + "/", "a=1", refused.done());
    http.download(server.url(), "../x", badName.done());
    http.download(server.url(), "ok.txt", downloaded.done());
    // Time enough for every one of them to have finished, were anything running behind our back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(posted.calls + refused.calls + badName.calls + downloaded.calls, 0);
    EXPECT_TRUE(http.busy());
    // The bad name is not counted, as it never became a transfer; the refused connection is, since
    // its failure is only found out by polling.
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
    // The server sends nothing, so there is no event to cut a poll short and the time measured is
    // the poll's own waiting.
    TestServer server(stall());
    Http http;
    Outcome o;
    http.post(server.url(), "", o.done());
    auto t0 = std::chrono::steady_clock::now();
    // Ten polls share the 100 ms, so even a small wait hidden in each would show.
    for (int i = 0; i < 10; ++i)
        http.poll(0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(o.calls, 0);
    EXPECT_TRUE(http.busy());
    t0 = std::chrono::steady_clock::now();
    http.poll(150); // waits no longer than told
    auto waited = std::chrono::steady_clock::now() - t0;
    // 10 ms of slack below the 150 asked for, against timer rounding; the upper bound is loose so
    // that a loaded machine doesn't fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    EXPECT_EQ(o.calls, 0);
}

TEST(Http, RequestsStartedFromACompletionComplete) {
    // Echoes the request body, so each answer names the request it belongs to. A download sends no
    // body, and the file it saves therefore holds just "got ".
    TestServer server(
        [](const Request& r, int fd, TestServer&) { return sendAll(fd, answer(200, "got " + r.body)); });
    Http http;
    std::vector<std::string> answers;
    // The steps are declared last to first because each one names its successor. They capture by
    // reference, which works as the poll below finishes the chain before these locals go away.
    HttpDone third = [&](const HttpResult& r) { answers.push_back(r.body); };
    HttpDone second = [&](const HttpResult& r) {
        answers.push_back(r.body);
        http.download(server.url(), "saved.txt", [&](const HttpResult& d) {
            answers.push_back(slurp(d.file));
            http.post(server.url(), "n=3", third);
        });
    };
    http.post(server.url(), "n=1", [&](const HttpResult& r) {
        answers.push_back(r.body);
        http.post(server.url(), "n=2", second);
    });
    http.poll(DRAIN_MS); // one poll waits for the requests its completions start too
    // The order proves the chain: post 1, post 2, the saved file, post 3. The file is already
    // complete and readable when its completion runs.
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
    // Three bad names give three queued completions in a known order without the network, so that
    // the throwing one sits between the others.
    http.download(server.url(), "../bad", bad.done()); // queued first, fails at once
    http.download(server.url(), "../worse", throwing);
    http.download(server.url(), "/no", other.done());
    // The exception passes through poll to its caller. The completion before it has run and the
    // one after it stays queued.
    EXPECT_THROW(http.poll(0), std::runtime_error);
    // Still 1 after the throw, and 1 for `thrown` as well: a completion leaves the queue even when
    // it throws, or the next poll would run it again.
    EXPECT_EQ(bad.calls, 1);
    EXPECT_EQ(thrown, 1);
    EXPECT_EQ(other.calls, 0); // still queued, delivered by the next poll
    EXPECT_TRUE(http.busy());
    http.poll(0);
    EXPECT_EQ(other.calls, 1);

    http.post(server.url(), "", throwing);
    http.post(server.url(), "", other.done());
    // Which of the two transfers ends first isn't fixed, and the throw may cut a poll short before
    // the other is delivered. So it polls on until the client is idle; the count of 100 only keeps
    // a broken client from looping forever.
    for (int i = 0; i < 100 && http.busy(); ++i) {
        try {
            http.poll(DRAIN_MS);
        } catch (const std::runtime_error&) {
        }
    }
    // Two each: one from the queued failures and one from the transfers.
    EXPECT_EQ(thrown, 2);
    EXPECT_EQ(other.calls, 2);
    EXPECT_FALSE(http.busy());
    // A fresh request after both kinds of throw shows that the client still works, not only that
    // it has become idle.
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
        // The client lives in a block of its own so that its destructor runs while the server, the
        // Outcome and `dir` are still there to be checked.
        Http http;
        dir = http.tempDir();
        http.post(server.url(), "a=1", o.done());
        http.download(server.url(), "never.png", o.done());
        // Gives both transfers time to get under way, so that the destructor meets running
        // transfers and not just requests it has never worked on.
        http.poll(50);
        http.download(server.url(), "../queued", o.done()); // a completion waiting to be delivered
        // The post and the first download. The rejected name is a waiting completion and is not
        // counted.
        EXPECT_EQ(http.inFlight(), 2u);
        EXPECT_TRUE(fs::exists(dir));
    }
    // Neither the two aborted transfers nor the queued failure is reported: owners of callbacks
    // may be gone by the time the client is destroyed.
    EXPECT_EQ(o.calls, 0);
    EXPECT_FALSE(fs::exists(dir));
}

TEST(Http, TempDirIsMadeOnceUnderTheSystemTempFolderAndRemovedWithItsFiles) {
    std::string dir;
    {
        Http http;
        dir = http.tempDir();
        // temp_directory_path may or may not end in a slash. Appending "x" and taking the parent
        // brings both forms to the same path: "/tmp/" becomes "/tmp/x" and then "/tmp".
        EXPECT_EQ(fs::path(dir).parent_path(), (fs::temp_directory_path() / "x").parent_path());
        // rfind with position 0 can match only at the very start, so this is a test for the
        // prefix.
        EXPECT_EQ(fs::path(dir).filename().string().rfind("tidewell-", 0), 0u);
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(http.tempDir(), dir);
        // Neither the group nor others get any access, which matters in a folder that all users of
        // the machine share.
        EXPECT_EQ(fs::status(dir).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the client goes. It makes the folder non-empty, and a plain removal of an empty
        // directory would no longer do.
        std::ofstream(dir + "/left.txt") << "x";
    }
    EXPECT_FALSE(fs::exists(dir));
}

// ---------- the runtime's client ----------

class HttpRuntimeTest : public testing_support::RuntimeTest {};

TEST_F(HttpRuntimeTest, TheRuntimePollsItsClientBeforeEachFrame) {
    TestServer server(fixed(200, "hello"));
    std::vector<std::string> got;
    rt().after(10, Owner::none(), [&] {
        rt().http().post(server.url(), "q=1", [&](const HttpResult& r) { got.push_back(r.body); });
    });
    run(20); // the timer fires inside this frame, after the frame's poll
    EXPECT_TRUE(got.empty());
    // A request started by the timer already counts as the runtime's pending work, before any poll
    // has touched it.
    EXPECT_TRUE(rt().ioBusy());
    rt().pollIo(15000); // what the headless driver does before the next frame
    EXPECT_EQ(got, std::vector<std::string>{"hello"});
    EXPECT_FALSE(rt().ioBusy());
}

TEST(HttpRuntime, TheRuntimeDropsRequestsInFlightWhenItEnds) {
    TestServer server(stall());
    int calls = 0;
    std::string dir;
    {
        // The runtime ends with this block, and its client with it; `calls` and `dir` are outside
        // so that they can be looked at afterwards.
        platform::Runtime runtime(testing_support::headlessOptions());
        dir = runtime.http().tempDir();
        runtime.http().post(server.url(), "", [&](const HttpResult&) { ++calls; });
        // One poll without waiting, so that the client has worked on the request before the
        // runtime goes.
        runtime.pollIo(0);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(dir));
}

// ---------- parseJson ----------

TEST(ParseJson, AcceptsOrdinaryDocumentsAndRefusesTheRest) {
    // Nesting this deep could exhaust the stack of a recursive parser, so it has to be turned down
    // by the depth check and not by trying.
    const std::string deepOpen(100000, '[');
    const std::string deepBalanced = deepOpen + std::string(100000, ']');
    // nested(2) is "[[]]": valid JSON of exactly n levels, so that only the depth can be the
    // reason for a refusal.
    auto nested = [](int n) { return std::string(size_t(n), '[') + std::string(size_t(n), ']'); };
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Brackets inside strings must not count as depth, also after an escaped quote, which doesn't
    // end the string. The unread field shows that the outer object counts as a level: 1 +
    // JSON_DEPTH_GUARD is one too many. Broken UTF-8 is repaired first and then parsed, so it
    // passes within strings and keys, but outside them the replacement character is no more valid
    // JSON than the bytes were.
    const Case cases[] = {
        {"object", R"({"status":"ok","score":1200,"teams":[{"id":3,"name":"ชลบุรี"}],"x":null})", true},
        {"scalar", "42", true},
        {"string with brackets",
         R"(["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{{{"])", true},
        {"escaped quote, then brackets",
         R"(["\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "\\"])", true},
        {"as deep as the guard", nested(JSON_DEPTH_GUARD), true},
        {"one deeper than the guard", nested(JSON_DEPTH_GUARD + 1), false},
        {"one deeper than the guard, in a field nobody reads",
         R"({"status":"true","x":)" + nested(JSON_DEPTH_GUARD) + "}", false},
        {"100000 [", deepOpen, false},
        {"100000 deep, balanced", deepBalanced, false},
        {"100000 { deep", std::string(100000, '{'), false},
        {"invalid UTF-8 byte, repaired", "\"\xff\"", true},
        {"invalid UTF-8 sequence, repaired", "{\"a\":\"\xc3\x28\"}", true},
        {"overlong UTF-8, repaired", "[\"\xc0\xaf\"]", true},
        {"truncated UTF-8, repaired", "[\"\xe0\xb8\"]", true},
        {"UTF-8 outside strings", "[1,\xe0\xb8\x81]", false},
        {"invalid UTF-8 outside strings", "[1,\xff]", false},
        {"invalid UTF-8 in a key, repaired", "{\"\xca\xd1\":1}", true},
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
        // Refusal is an empty optional, not an exception. The assignment sits inside the check so
        // that the result can be examined afterwards.
        EXPECT_NO_THROW(j = parseJson(c.text));
        EXPECT_EQ(j.has_value(), c.ok);
    }
    // Parses the first document again to look at its values, as the loop only checks that
    // something came back.
    auto j = parseJson(cases[0].text);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["score"], 1200);
    EXPECT_EQ((*j)["teams"][0]["name"], "ชลบุรี");
}

TEST(ParseJson, InvalidUtf8BecomesReplacementCharacters) {
    const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    struct Case {
        const char* name;
        std::string text, repaired;
    };
    // Bytes that begin a valid sequence but break off become one U+FFFD together: E0 B8 gives one.
    // Bytes that can't begin one are replaced singly: after ED, A0 is out of range, so ED A0 80
    // gives three. In the "a\xff" case the literal is split because "\xffb" would be read as a
    // single hex escape.
    const Case cases[] = {
        {"valid Thai stays", "สัปดาห์ที่ 1", "สัปดาห์ที่ 1"},
        {"a stray byte",
         "a\xff"
         "b",
         "a" + R + "b"},
        {"a lead byte without its continuation", "\xc3(", R + "("},
        {"a lone continuation byte", "\x80", R},
        {"overlong: every byte its own", "\xc0\xaf", R + R},
        {"truncated three-byte sequence: one", "\xe0\xb8", R},
        {"truncated at the very end", "x\xf0\x9f\x98", "x" + R},
        {"a surrogate: every byte its own", "\xed\xa0\x80", R + R + R},
        {"past U+10FFFF", "\xf4\x90\x80\x80", R + R + R + R},
        // Bytes of another encoding may happen to form a valid sequence (D1 BB here): that one stays.
        {"TIS-620 week name", "\xca\xd1\xbb\xb4\xd2\xcb\xec 2", R + "\xd1\xbb" + R + R + R + R + " 2"},
        {"a four-byte sequence stays", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairUtf8(c.text), c.repaired);
        // The text goes into the JSON string unescaped, which works only while no case holds a
        // quote, a backslash or a control character. New cases must keep to that.
        auto j = parseJson("{\"w\":\"" + c.text + "\"}");
        ASSERT_TRUE(j);
        EXPECT_EQ((*j)["w"], c.repaired);
    }
}

TEST(ParseJson, TheDepthBoundIsTheCallersChoice) {
    // Depth counts open arrays and objects, so a bare number has depth 0 and passes even the
    // tightest bound.
    EXPECT_TRUE(parseJson("1", 0));
    EXPECT_FALSE(parseJson("[]", 0));
    EXPECT_TRUE(parseJson("[]", 1));
    // Four levels: the object, its array, the object in that and the innermost array. The bound is
    // inclusive, so 4 passes and 3 does not.
    EXPECT_TRUE(parseJson(R"({"a":[{"b":[]}]})", 4));
    EXPECT_FALSE(parseJson(R"({"a":[{"b":[]}]})", 3));
}
