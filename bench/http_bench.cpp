// The HTTP client's cost per request: 100 form POSTs in flight at once against a keep-alive
// server on loopback (a thread per connection, answering a fixed small JSON body), polled until
// all are done, as the loop would. Also the cost of parseJson on a typical answer.
#include "BenchMain.h"

#include "platform/net/Http.h"

#include "support/LoopbackHttp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

using namespace platform;

namespace {

const std::string ANSWER_BODY = R"({"status":"ok","score":1200,"rank":17,"name":"Somchai"})";
const std::string ANSWER = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(ANSWER_BODY.size()) + "\r\n\r\n" + ANSWER_BODY;

// Keep-alive HTTP/1.1 on 127.0.0.1: every request gets ANSWER on the same connection.
struct KeepAliveServer {
    testing_support::LoopbackHttpServer http{
        [](const testing_support::HttpRequest&, int fd, testing_support::LoopbackHttpServer&) {
            return testing_support::sendAll(fd, ANSWER);
        },
        512};
    const std::string url_ = http.url("/member/score.php");
    const std::string& url() const { return url_; }
    size_t connections() const { return http.connections(); }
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

int main(int argc, char** argv) {
    return bench::runAll(argc, argv);
}
