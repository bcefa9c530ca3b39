#pragma once

// A console reporter that also prints, after the run, the ratios a benchmark file is judged by:
// the time of one benchmark over the time of its baseline, against the largest ratio allowed.
//
//   int main(int argc, char** argv) {
//       return bench::run(argc, argv, {{"json parse", "BM_ParseOurs", "BM_ParseBoost", 1.5}});
//   }

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Ratio {
    std::string label;
    std::string subject;   // benchmark name (without arguments) measured
    std::string baseline;  // benchmark name it is compared with
    double limit;          // largest acceptable subject / baseline; 0: shown without a target
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& times() const { return times_; }

private:
    std::map<std::string, double> times_;
};

/// Whether this is a smoke run ("--ratio-quiet"): a benchmark whose set-up fills large tables may
/// fill smaller ones, since a smoke run only checks that its code runs.
inline bool& smoke_run() {
    static bool smoke = false;
    return smoke;
}

/// Runs the benchmarks and prints one line per ratio. "--ratio-quiet" (used by the smoke tests)
/// skips the ratio lines, which are meaningless at the smoke run's tiny iteration counts.
inline int run(int argc, char** argv, const std::vector<Ratio>& ratios) {
    bool quiet = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ratio-quiet") == 0) {
            quiet = true;
            smoke_run() = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (quiet) return 0;
    for (const Ratio& ratio : ratios) {
        auto subject = reporter.times().find(ratio.subject);
        auto baseline = reporter.times().find(ratio.baseline);
        if (subject == reporter.times().end() || baseline == reporter.times().end() ||
            baseline->second <= 0) {
            std::printf("ratio %s: not measured\n", ratio.label.c_str());
            continue;
        }
        double value = subject->second / baseline->second;
        if (ratio.limit <= 0) {
            std::printf("ratio %s: %.2fx\n", ratio.label.c_str(), value);
            continue;
        }
        std::printf("ratio %s: %.2fx (target at most %.2fx) %s\n", ratio.label.c_str(), value,
                    ratio.limit, value <= ratio.limit ? "ok" : "OVER TARGET");
    }
    return 0;
}

}  // namespace bench
