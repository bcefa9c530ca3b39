// Resolving a service that is already there: the synchronous lookup, and the asynchronous
// resolution through the container and through the current context. The hit path must not
// allocate; this file replaces operator new to count allocations per iteration.
#include "ratio_reporter.hpp"

#include <halvern/container/bindings.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/resolve.hpp>
#include <halvern/task/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <shared_mutex>

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Out of line, so the compiler never pairs a visible `free` with a new-expression.
[[gnu::noinline]] void* counted_allocate(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void counted_release(void* p) noexcept {
    std::free(p);
}

void* operator new(std::size_t size) {
    return counted_allocate(size);
}
void operator delete(void* p) noexcept {
    counted_release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_release(p);
}

namespace bench_container {
struct Manager {
    int value = 1;
};
}  // namespace bench_container

namespace {

using bench_container::Manager;
using halvern::container::services::Builder;
using halvern::container::services::Services;
namespace asio = boost::asio;

Services built_services() {
    halvern::container::bindings::Bindings bindings;
    bindings.singleton<Manager>([](Builder) -> halvern::task::Task<halvern::Result<Manager>> { co_return Manager{}; });
    Services services = Services::make({}, nullptr, std::move(bindings).take_slots());
    // Build it once by hand: the cell takes the value the way a finished build leaves it.
    auto slot = services.slot(typeid(Manager));
    auto& cell = *std::get<halvern::container::services::Singleton>(slot->kind).cell;
    halvern::container::lazy::lock(cell).state() =
        halvern::container::lazy::Ready{halvern::container::services::erase(std::make_shared<Manager>())};
    return services;
}

void report_allocations(benchmark::State& state, long before) {
    state.counters["allocs/iter"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_GetBuiltSingleton(benchmark::State& state) {
    Services services = built_services();
    long before = g_allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(services.get<Manager>());
    report_allocations(state, before);
}

// The least a lookup can cost: one shared pointer copied under a reader lock.
void BM_SharedPointerUnderReadLock(benchmark::State& state) {
    std::shared_mutex mutex;
    auto value = std::make_shared<Manager>();
    for (auto _ : state) {
        std::shared_lock lock(mutex);
        std::shared_ptr<Manager> copy = value;
        benchmark::DoNotOptimize(copy);
    }
}

halvern::task::Task<void> resolve_loop(benchmark::State& state, Services services, long& before) {
    // One warm-up resolution fills the coroutine frame caches.
    (void)co_await services.resolve<Manager>();
    before = g_allocations.load();
    for (auto _ : state) {
        auto value = co_await services.resolve<Manager>();
        benchmark::DoNotOptimize(value);
    }
}

void BM_ResolveBuiltSingleton(benchmark::State& state) {
    asio::io_context io;
    long before = 0;
    asio::co_spawn(io, resolve_loop(state, built_services(), before), asio::detached);
    io.run();
    report_allocations(state, before);
}

halvern::task::Task<std::shared_ptr<Manager>> copy_pointer(std::shared_mutex& mutex,
                                                           const std::shared_ptr<Manager>& value) {
    std::shared_lock lock(mutex);
    co_return value;
}

// The least an awaited lookup can cost: one coroutine that copies a shared pointer under a
// reader lock.
halvern::task::Task<void> await_loop(benchmark::State& state) {
    std::shared_mutex mutex;
    auto value = std::make_shared<Manager>();
    for (auto _ : state) {
        auto copy = co_await copy_pointer(mutex, value);
        benchmark::DoNotOptimize(copy);
    }
}

void BM_AwaitSharedPointer(benchmark::State& state) {
    asio::io_context io;
    asio::co_spawn(io, await_loop(state), asio::detached);
    io.run();
}

halvern::task::Task<void> resolve_current_loop(benchmark::State& state, long& before) {
    (void)co_await halvern::resolve<Manager>();
    before = g_allocations.load();
    for (auto _ : state) {
        auto value = co_await halvern::resolve<Manager>();
        benchmark::DoNotOptimize(value);
    }
}

// `halvern::resolve` as handlers call it: through the current context, on the runtime.
void BM_ResolveThroughContext(benchmark::State& state) {
    auto services = std::make_shared<Services>(built_services());
    halvern::context::AppState::Parts parts{.services = services};
    auto app = std::make_shared<halvern::context::AppState>(std::move(parts));
    services->attach(app);
    long before = 0;
    {
        halvern::task::Runtime runtime({.workers = 1, .blocking_threads = 1});
        runtime.block_on(halvern::context::Context::make(app).scope(resolve_current_loop(state, before)));
    }
    report_allocations(state, before);
}

BENCHMARK(BM_GetBuiltSingleton);
BENCHMARK(BM_SharedPointerUnderReadLock);
BENCHMARK(BM_ResolveBuiltSingleton);
BENCHMARK(BM_AwaitSharedPointer);
BENCHMARK(BM_ResolveThroughContext)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"get a built singleton", "BM_GetBuiltSingleton", "BM_SharedPointerUnderReadLock", 3.0},
                       {"resolve a built singleton", "BM_ResolveBuiltSingleton", "BM_AwaitSharedPointer", 3.0},
                       {"resolve through the context", "BM_ResolveThroughContext/real_time", "BM_AwaitSharedPointer", 6.0}});
}
