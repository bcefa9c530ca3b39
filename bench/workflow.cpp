// Advancing a workflow run against the plainest code that makes the same store calls.
//
// A 20-step run advanced to completion by `halvern::workflow::advance::advance_on` on the memory
// store (claim, replay, each step journaled pending and then completed, release), against a
// hand-written loop making the same store calls (claim, two records a step, release) with the same
// JSON encoding of each step's result. Prints µs per step of each side and their ratio.

#include "ratio_reporter.hpp"
#include "twenty_steps.hpp"

#include <halvern/clock/now.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/event/dispatcher.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/workflow/advance.hpp>
#include <halvern/workflow/registration.hpp>
#include <halvern/workflow/store/memory.hpp>

#include <cstdlib>
#include <memory>
#include <string>

// Registers the body under the name that `new_run` writes into each run's `workflow` field.
HALVERN_WORKFLOW("bench.twenty", bench_workflow_steps::Twenty)

namespace {

namespace workflow = halvern::workflow;
using halvern::task::Task;

// 200 runs of 20 steps each, so each benchmark iteration covers 4,000 steps.
constexpr int kRuns = 200;

// Built on first use and shared by both benchmarks, with one worker and one blocking thread.
halvern::task::Runtime& runtime() {
    static halvern::task::Runtime shared(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 1});
    return shared;
}

// Builds an application state with an empty config, an event dispatcher service, a hooked dispatch
// builtin and a clock. The state needs the services to be built, so they are attached back to it
// afterwards.
std::shared_ptr<halvern::context::AppState> application() {
    auto config = std::make_shared<const halvern::config::Config>();
    auto services = std::make_shared<halvern::container::services::Services>(
        halvern::container::services::Services::make({}, config, {}));
    services->insert(std::make_shared<halvern::event::Dispatcher>());
    halvern::context::Builtins builtins;
    builtins.insert(std::make_shared<halvern::event::Dispatch>(halvern::event::Dispatch{&halvern::event::dispatch_hooked}));
    auto state = std::make_shared<halvern::context::AppState>(halvern::context::AppState::Parts{
        .config = config, .services = services, .builtins = std::move(builtins),
        .clock = std::make_shared<halvern::clock::Clock>()});
    services->attach(state);
    return state;
}

// Each run gets a fresh uuid7 id and input "0". It is due at once, because `wake_at` equals
// `created_at`.
workflow::store::NewRun new_run() {
    const workflow::Timestamp now = halvern::clock::timestamp_now();
    return workflow::store::NewRun{.id = halvern::str::random::uuid7(), .workflow = "bench.twenty", .input = "0",
                                   .context = "{}", .connection = "sync", .queue = "default", .created_at = now,
                                   .wake_at = now};
}

// Any run that does not end in `Completed`, or that panics, aborts the process. A wrong result can
// therefore never be timed as a fast one.
Task<void> engine_runs(std::shared_ptr<workflow::store::Store> store) {
    for (int run = 0; run < kRuns; ++run) {
        workflow::store::NewRun made = new_run();
        const workflow::RunId id = made.id;
        auto creating = store->create(std::move(made));
        if (!co_await std::move(creating)) std::abort();
        // Inside a panic boundary, as the queue runs a job's handler.
        auto advancing = halvern::errors::panic::catch_(workflow::advance::advance_on(store, id, {}));
        auto outcome = co_await std::move(advancing);
        if (!outcome || !std::holds_alternative<workflow::advance::outcome::Completed>(*outcome)) std::abort();
    }
}

// Makes the store calls the header describes, in order, using the lease token from the claim for
// every later call.
Task<void> hand_runs(std::shared_ptr<workflow::store::Store> store) {
    using workflow::run::Entry;
    for (int run = 0; run < kRuns; ++run) {
        workflow::store::NewRun made = new_run();
        const workflow::RunId id = made.id;
        auto creating = store->create(std::move(made));
        if (!co_await std::move(creating)) std::abort();
        auto claiming = store->claim(id, workflow::advance::kLease);
        auto claimed = co_await std::move(claiming);
        // `std::get` expects the claim to have succeeded. Every record and the release pass this
        // lease.
        const std::string lease = std::get<workflow::store::Claim>(*claimed).lease;
        int total = 0;
        for (int index = 0; index < bench_workflow_steps::kSteps; ++index) {
            Entry entry{.kind = workflow::run::Kind::step, .name = "step-" + std::to_string(index), .tries = 1,
                        .started_at = halvern::clock::timestamp_now()};
            // The pending record of step n has a name, one try and a start time, but no output
            // yet.
            auto pending = store->record(id, lease, entry);
            if (!co_await std::move(pending)) std::abort();
            // The same entry is reused, so the completed record keeps the pending one's name and
            // `started_at`.
            entry.status = workflow::run::EntryStatus::completed;
            entry.output = *halvern::json::to_json_text(index);
            entry.finished_at = halvern::clock::timestamp_now();
            auto completed = store->record(id, lease, std::move(entry));
            if (!co_await std::move(completed)) std::abort();
            total += index;
        }
        // The total is 0 + 1 + … + 19 = 190, encoded the same way the workflow's body returns it.
        auto releasing = store->release(id, lease, workflow::store::Completed{*halvern::json::to_json_text(total)},
                                        halvern::clock::timestamp_now());
        if (!co_await std::move(releasing)) std::abort();
    }
}

// Items are iterations × 200 × 20. `kIsRate` divides that count by elapsed time and `kInvert`
// turns the result into seconds per step. For example, 4,000 steps in 0.2 s gives 50e-6 s, which
// the library prints with a micro prefix.
void report_per_step(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kRuns * bench_workflow_steps::kSteps);
    state.counters["us_per_step"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kRuns * bench_workflow_steps::kSteps),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

void BM_Advance(benchmark::State& state) {
    auto app = application();
    auto store = std::make_shared<workflow::store::memory::MemoryStore>();
    // The store lives across iterations and keeps every earlier run. A fresh Context over the same
    // application scopes each iteration's runs.
    for (auto _ : state) runtime().block_on(halvern::context::Context::make(app).scope(engine_runs(store)));
    report_per_step(state);
}
// `UseRealTime` times wall-clock time and adds "/real_time" to the name. `main` refers to the
// benchmark by that full name.
BENCHMARK(BM_Advance)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HandLoop(benchmark::State& state) {
    auto app = application();
    auto store = std::make_shared<workflow::store::memory::MemoryStore>();
    for (auto _ : state) runtime().block_on(halvern::context::Context::make(app).scope(hand_runs(store)));
    report_per_step(state);
}
BENCHMARK(BM_HandLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv, {{"advance vs hand-written store calls", "BM_Advance/real_time",
                                    "BM_HandLoop/real_time", 2.0}});
}
