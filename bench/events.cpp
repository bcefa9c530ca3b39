// Event dispatch: the whole dispatch of one event to three listeners (context, hook, dispatcher
// lookup, fake and broadcast checks, the listeners one after another) against awaiting the same
// three listeners directly on one shared event; and a dispatch that finds no listener.
#include "ratio_reporter.hpp"

#include <halvern/broadcast/fake.hpp>
#include <halvern/clock/clock.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/event/dispatcher.hpp>
#include <halvern/task/runtime.hpp>

#include <cstdint>
#include <memory>

namespace {

using halvern::Result;
using halvern::task::Task;

// `Heard` has the three listeners registered. `Unheard` has none and measures a dispatch that
// finds no listener.
struct Heard {
    std::int64_t id = 0;
};
struct Unheard {
    std::int64_t id = 0;
};

// The listeners add into this sum, so their work has a visible effect. It is a plain integer
// because each runtime has a single worker.
std::int64_t total = 0;

Task<Result<>> listener(std::shared_ptr<const Heard> event) {
    total += event->id;
    co_return Result<>{};
}

std::shared_ptr<halvern::context::AppState> bench_app() {
    auto config = std::make_shared<const halvern::config::Config>();
    auto services = std::make_shared<halvern::container::services::Services>(
        halvern::container::services::Services::make({}, config, {}));
    auto dispatcher = std::make_shared<halvern::event::Dispatcher>();
    // The same function is registered three times, so each `Heard` dispatch calls it three times.
    for (int i = 0; i < 3; ++i) dispatcher->listen(&listener);
    services->insert(std::move(dispatcher));
    halvern::context::Builtins builtins;
    // The builtins carry the broadcast fakes and the dispatch hook, which the dispatch path checks
    // on every event.
    builtins.insert(std::make_shared<halvern::broadcast::fake::BroadcastFakes>());
    builtins.insert(std::make_shared<halvern::event::Dispatch>(halvern::event::Dispatch{&halvern::event::dispatch_hooked}));
    auto state = std::make_shared<halvern::context::AppState>(halvern::context::AppState::Parts{
        .config = config,
        .services = services,
        .builtins = std::move(builtins),
        .clock = std::make_shared<halvern::clock::Clock>(),
    });
    services->attach(state);
    return state;
}

// Each scope runs 1000 events, and items processed is iterations × 1000.
constexpr std::int64_t kBatch = 1000;

template <class E>
Task<void> dispatch_batch() {
    for (std::int64_t i = 0; i < kBatch; ++i) {
        // The dispatch task is created first, then awaited, and its result is passed to
        // DoNotOptimize so it cannot be dropped.
        auto dispatched = halvern::event::dispatch(E{i});
        benchmark::DoNotOptimize(co_await std::move(dispatched));
    }
}

Task<void> direct_batch() {
    for (std::int64_t i = 0; i < kBatch; ++i) {
        // One shared event per i is handed to three direct calls, the same shape as one dispatch
        // reaching three listeners.
        auto event = std::make_shared<const Heard>(Heard{i});
        for (int listener_index = 0; listener_index < 3; ++listener_index) {
            auto heard = listener(event);
            benchmark::DoNotOptimize(co_await std::move(heard));
        }
    }
}

void run_batches(benchmark::State& state, Task<void> (*batch)()) {
    halvern::task::Runtime runtime({.workers = 1, .blocking_threads = 1});
    // The context is built once per benchmark and reused for the scope of each batch.
    auto context = halvern::context::Context::make(bench_app());
    for (auto _ : state) runtime.block_on(context.scope(batch()));
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_DispatchToThreeListeners(benchmark::State& state) { run_batches(state, &dispatch_batch<Heard>); }
BENCHMARK(BM_DispatchToThreeListeners);

void BM_AwaitThreeListenersDirectly(benchmark::State& state) { run_batches(state, &direct_batch); }
BENCHMARK(BM_AwaitThreeListenersDirectly);

void BM_DispatchWithoutListeners(benchmark::State& state) { run_batches(state, &dispatch_batch<Unheard>); }
BENCHMARK(BM_DispatchWithoutListeners);

}  // namespace

int main(int argc, char** argv) {
    // The second pair compares the no-listener dispatch against the same direct baseline, with 0
    // as its figure.
    return bench::run(argc, argv,
                      {{"dispatch to three listeners over awaiting them directly", "BM_DispatchToThreeListeners",
                        "BM_AwaitThreeListenersDirectly", 3.0},
                       {"dispatch without listeners over awaiting three directly", "BM_DispatchWithoutListeners",
                        "BM_AwaitThreeListenersDirectly", 0}});
}
