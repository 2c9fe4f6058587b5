// The HTTP client's cost per request: 100 form POSTs in flight at once against a keep-alive
// server on loopback (a thread per connection, answering a fixed small JSON body), polled until
// all are done, as the loop would. Also the cost of parseJson on a typical answer.
#include "platform/Http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

const std::string ANSWER_BODY = R"({"status":"ok","score":1200,"rank":17,"name":"Somchai"})";
const std::string ANSWER = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(ANSWER_BODY.size()) + "\r\n\r\n" + ANSWER_BODY;

// Keep-alive HTTP/1.1 on 127.0.0.1: every request (headers and a Content-Length body) gets ANSWER.
class KeepAliveServer {
  public:
    KeepAliveServer() {
        if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 512) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("listen");
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/member/score.php";
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~KeepAliveServer() {
        (void)!::write(wake_[1], "x", 1);
        acceptor_.join();
        for (auto& t : connections_)
            t.join();
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    const std::string& url() const { return url_; }
    size_t connections() const { return connections_.size(); }

  private:
    bool readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 && !(p[1].revents & POLLIN) && p[0].revents;
        }
    }
    void acceptLoop() {
        while (readable(listen_)) {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) connections_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        std::string buf;
        char tmp[16384];
        for (;;) {
            size_t end = buf.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t body = 0, at = buf.find("Content-Length:");
                if (at != std::string::npos && at < end) body = std::stoul(buf.substr(at + 15));
                if (buf.size() >= end + 4 + body) {
                    buf.erase(0, end + 4 + body);
                    if (::send(fd, ANSWER.data(), ANSWER.size(), MSG_NOSIGNAL) != ssize_t(ANSWER.size()))
                        break;
                    continue;
                }
            }
            if (!readable(fd)) break;
            ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0) break;
            buf.append(tmp, size_t(n));
        }
        ::close(fd);
    }

    int listen_ = -1, wake_[2] = {-1, -1};
    std::string url_;
    std::thread acceptor_;
    std::vector<std::thread> connections_; // only the acceptor touches it until it is joined
};

void BM_Post100InFlight(benchmark::State& state) {
    const int N = static_cast<int>(state.range(0));
    KeepAliveServer server;
    Http http;
    const std::string body = "uid=1234567&score=1200&stage=2&force=123&sig=0123456789abcdef0123456789abcdef";
    long errors = 0, done = 0;
    auto batch = [&] {
        for (int i = 0; i < N; ++i)
            http.post(server.url(), body, [&](const HttpResult& r) {
                ++done;
                if (r.error || r.body != ANSWER_BODY) ++errors;
            });
        while (http.busy())
            http.poll(1000);
    };
    batch(); // warm: connections opened and kept
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        batch();
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    state.SetItemsProcessed(state.iterations() * N);
    state.counters["us_per_request"] = us / double(state.iterations() * N);
    state.counters["connections"] = double(server.connections());
    if (errors) state.SkipWithError("some requests failed");
}
BENCHMARK(BM_Post100InFlight)->Arg(100)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseJsonAnswer(benchmark::State& state) {
    const std::string text =
        R"({"status":"ok","member":{"uid":"1234567","name":"สมชาย","team":3,"scores":[1200,800,450]},)"
        R"("ranking":[{"name":"a","score":9000},{"name":"b","score":8000},{"name":"c","score":7000}]})";
    for (auto _ : state)
        benchmark::DoNotOptimize(parseJson(text));
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_ParseJsonAnswer);

} // namespace

BENCHMARK_MAIN();
