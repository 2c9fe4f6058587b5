#pragma once
// What the benchmark programs share. A brief mode for CI (TIDEWELL_BENCH_BRIEF=1 in the
// environment): every benchmark runs once on a little work, enough to show it still works, not to
// measure. And an exit status that tells: a benchmark that stops with an error fails the program,
// unless it was skipped for what the machine lacks (its message begins with "skipped" or "no
// display").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

inline bool brief() {
    const char* b = std::getenv("TIDEWELL_BENCH_BRIEF");
    return b && *b && std::string(b) != "0";
}

// The full figure, or the brief one.
template <class T> T pick(T full, T briefly) {
    return brief() ? briefly : full;
}

// Console output as usual; remembers the benchmarks that failed.
class CheckingReporter : public benchmark::ConsoleReporter {
  public:
    CheckingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.error_occurred && r.error_message.rfind("skipped", 0) != 0 &&
                r.error_message.rfind("no display", 0) != 0)
                failed_.push_back(r.benchmark_name() + ": " + r.error_message);
        ConsoleReporter::ReportRuns(runs);
    }
    const std::vector<std::string>& failed() const { return failed_; }

  private:
    std::vector<std::string> failed_;
};

// Brief: each benchmark's time to run drops to almost nothing where it does not fix its own count.
inline std::vector<char*> briefArguments(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static char minTime[] = "--benchmark_min_time=0.001";
    if (brief()) args.insert(args.begin() + 1, minTime);
    return args;
}

// Runs the registered benchmarks with this reporter; the program's exit status.
inline int runAll(int argc, char** argv, CheckingReporter& reporter) {
    std::vector<char*> args = briefArguments(argc, argv);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const std::string& f : reporter.failed())
        std::fprintf(stderr, "failed: %s\n", f.c_str());
    return reporter.failed().empty() ? 0 : 1;
}

inline int runAll(int argc, char** argv) {
    CheckingReporter reporter;
    return runAll(argc, argv, reporter);
}

} // namespace bench
