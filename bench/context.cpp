// The task context's hot paths: finding the current context (every log call, error and container
// access) and once-per-context values (route-model binding).
#include "ratio_reporter.hpp"

#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/once_for.hpp>
#include <halvern/task/runtime.hpp>

#include <memory>

namespace {

using halvern::context::AppState;
using halvern::context::Context;

std::shared_ptr<AppState> bench_app() {
    AppState::Parts parts;
    return std::make_shared<AppState>(std::move(parts));
}

void BM_TryCurrent(benchmark::State& state) {
    auto context = Context::make(bench_app());
    context.sync_scope([&] {
        for (auto _ : state) benchmark::DoNotOptimize(Context::try_current());
    });
}
BENCHMARK(BM_TryCurrent);

// Baseline: cloning the four shared pointers a context is made of.
void BM_CopyFourSharedPointers(benchmark::State& state) {
    auto a = std::make_shared<int>(1), b = std::make_shared<int>(2), c = std::make_shared<int>(3),
         d = std::make_shared<int>(4);
    for (auto _ : state) {
        auto copies = std::make_tuple(a, b, c, d);
        benchmark::DoNotOptimize(copies);
    }
}
BENCHMARK(BM_CopyFourSharedPointers);

halvern::task::Task<int> load(int id) { co_return id; }

halvern::task::Task<void> once_loop(std::int64_t count, bool hit) {
    for (std::int64_t i = 0; i < count; ++i) {
        benchmark::DoNotOptimize(co_await halvern::once_for(hit ? 1 : static_cast<int>(i), load));
    }
}

void run_once_loop(benchmark::State& state, bool hit) {
    halvern::task::Runtime runtime({.workers = 1, .blocking_threads = 1});
    auto context = Context::make(bench_app());
    constexpr std::int64_t kBatch = 1000;
    for (auto _ : state) {
        // A miss needs new keys every batch: each batch gets a context of its own.
        auto batch = hit ? context : context.fresh();
        runtime.block_on(batch.scope(once_loop(kBatch, hit)));
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_OnceForHit(benchmark::State& state) { run_once_loop(state, true); }
BENCHMARK(BM_OnceForHit);
void BM_OnceForMiss(benchmark::State& state) { run_once_loop(state, false); }
BENCHMARK(BM_OnceForMiss);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"try_current over copying its four pointers", "BM_TryCurrent", "BM_CopyFourSharedPointers", 3.0},
                       {"once_for hit over miss", "BM_OnceForHit", "BM_OnceForMiss", 0.5}});
}
