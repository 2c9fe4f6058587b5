#pragma once
// The console report of Google Benchmark that also keeps each benchmark's best time per iteration
// (over its repetitions: the first run of a cold process is slower), so a program can print the
// ratio of two benchmarks after the usual report.
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class BestStepReporter : public bench::CheckingReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            const double ns = r.real_accumulated_time * 1e9 / double(r.iterations);
            auto [it, fresh] = best_.try_emplace(r.run_name.function_name + "/" + r.run_name.args, ns);
            if (!fresh) it->second = std::min(it->second, ns);
        }
        CheckingReporter::ReportRuns(runs);
    }
    // Nanoseconds per iteration of "BM_Name/arg1/arg2"; negative when it did not run.
    double best(const std::string& name) const {
        auto it = best_.find(name);
        return it == best_.end() ? -1 : it->second;
    }

  private:
    std::map<std::string, double> best_;
};
