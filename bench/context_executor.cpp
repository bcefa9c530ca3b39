// One `co_await` round trip (post and resume) of a coroutine on the context executor, which
// installs the task's locals around each resumption, against the same on a plain io_context
// executor.

#include "ratio_reporter.hpp"

#include <halvern/task/context_executor.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/task.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace {

namespace asio = boost::asio;
using halvern::task::ContextExecutor;
using halvern::task::Task;

// A task-local int; only the context-executor run installs a value for it.
inline const halvern::task::TaskLocal<int> kValue;

Task<void> round_trips(benchmark::State* state, bool read_local) {
    for (auto _ : *state) {
        // The coroutine posts to its own executor and resumes, one suspend-and-resume round trip
        // per iteration.
        co_await asio::post(asio::use_awaitable);
        // Only the context-executor side reads the local, so its time includes one try_get per
        // round trip.
        if (read_local) benchmark::DoNotOptimize(kValue.try_get());
    }
}

void BM_RoundTripContextExecutor(benchmark::State& state) {
    asio::io_context io(1);
    // These are fresh locals with kValue set to 1, which the executor installs each time it
    // resumes the coroutine.
    auto locals = kValue.with(halvern::task::fresh_locals().get(), std::make_shared<int>(1));
    ContextExecutor<asio::io_context::executor_type> executor(io.get_executor(), locals);
    asio::co_spawn(executor, round_trips(&state, true), asio::detached);
    io.run();
}
BENCHMARK(BM_RoundTripContextExecutor);

void BM_RoundTripPlainExecutor(benchmark::State& state) {
    asio::io_context io(1);
    // The same coroutine runs on the bare io_context executor, with no locals and no read.
    asio::co_spawn(io.get_executor(), round_trips(&state, false), asio::detached);
    io.run();
}
BENCHMARK(BM_RoundTripPlainExecutor);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"co_await round trip, context executor / plain io_context executor",
                        "BM_RoundTripContextExecutor", "BM_RoundTripPlainExecutor", 1.3}});
}
