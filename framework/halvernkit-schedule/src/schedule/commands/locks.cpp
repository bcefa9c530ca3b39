/*
 * Defines the `schedule:clear-cache` and `schedule:interrupt` commands and registers them with the
 * other schedule commands. Both reach their `run` through `run_with_schedule`, which injects the
 * application's `Schedule` from the container before calling `run`. Clearing walks every task,
 * asks the schedule's cache store for its overlap lock and force-releases only the locks that are
 * held. Interrupting writes a fresh value under `kInterruptKey` in that store. A running
 * `schedule:run` that polls the key sees the changed value and stops starting tasks.
 */
#include <halvern/schedule/commands.hpp>

#include <halvern/cache/lock.hpp>
#include <halvern/cache/repository.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/error.hpp>
#include <halvern/console/parser/matches.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/str/random.hpp>

#include "schedule/commands/store_kind.hpp"
#include "schedule/commands/with_schedule.hpp"

#include <fmt/format.h>

namespace halvern::schedule::commands {

namespace parser = halvern::console::parser;

parser::Command ClearCache::definition() {
    return std::move(parser::Command("schedule:clear-cache").about("Clear scheduled task overlap locks"));
}

// The command takes no arguments, so parsing always succeeds.
std::expected<ClearCache, parser::ParseError> ClearCache::from_matches(const parser::Matches&) { return ClearCache{}; }

// The string names the requester for the container injection done in `run_with_schedule`.
halvern::task::Task<Result<halvern::console::ExitCode>> ClearCache::handle(halvern::console::Console& console) const {
    return detail::run_with_schedule(*this, console, "halvern::schedule::commands::ClearCache");
}

halvern::task::Task<Result<halvern::console::ExitCode>> ClearCache::run(std::shared_ptr<const Schedule> schedule,
                                                                        halvern::console::Console& console) const {
    // Records whether any lock was released, so the "none found" message appears only when nothing
    // was cleared.
    bool cleared = false;
    for (const task::Task& task : schedule->tasks()) {
        auto lock = task.overlap_lock(schedule->cache_store_name());
        // A lookup error ends the whole command at once, so locks of later tasks stay as they
        // were; an empty lock means the task has none and is skipped.
        if (!lock) co_return std::unexpected(std::move(lock).error());
        if (!*lock) continue;
        // Checking `is_held` first keeps the success message and `force_release` for locks that
        // are actually taken.
        auto reading = (*lock)->is_held();
        auto held = co_await std::move(reading);
        if (!held) co_return std::unexpected(std::move(held).error());
        if (!*held) continue;
        auto releasing = (*lock)->force_release();
        auto released = co_await std::move(releasing);
        if (!released) co_return std::unexpected(std::move(released).error());
        console.success(fmt::format("Overlap lock cleared for `{}`.", task.display_name()));
        cleared = true;
    }
    if (!cleared) console.info("No overlap locks found.");
    // Finding no locks is still a success, so the exit code is 0 either way.
    co_return 0;
}

parser::Command Interrupt::definition() {
    return std::move(parser::Command("schedule:interrupt").about("Interrupt the current scheduler run"));
}

std::expected<Interrupt, parser::ParseError> Interrupt::from_matches(const parser::Matches&) { return Interrupt{}; }

halvern::task::Task<Result<halvern::console::ExitCode>> Interrupt::handle(halvern::console::Console& console) const {
    return detail::run_with_schedule(*this, console, "halvern::schedule::commands::Interrupt");
}

halvern::task::Task<Result<halvern::console::ExitCode>> Interrupt::run(std::shared_ptr<const Schedule> schedule,
                                                                       halvern::console::Console& console) const {
    // Resolves the schedule's `use_cache` name, or the configured default when it has none, so the
    // checks below test the store actually used.
    const std::string name = detail::store_name(schedule->cache_store_name());
    // A memory store only warns and still writes, because a scheduler in this same process can
    // still see the signal.
    if (detail::store_is<config::cache::MemoryStore>(name)) {
        console.warning(fmt::format("Cache store `{}` only reaches this process. Set `CACHE_STORE` to a shared store, "
                                    "such as `database`, or call `use_cache` with one.",
                                    name));
    } else if (detail::store_is<config::cache::DiscardStore>(name)) {
        // A discard store ends the command with an error, because the write would be lost and no
        // scheduler could ever read it.
        co_return std::unexpected(error::Error::msg(fmt::format(
            "the cache store `{}` keeps nothing, so no scheduler would see this; set `CACHE_STORE` to a shared store, "
            "such as `database` or `redis`, or call `use_cache` with one",
            name)));
    }
    auto repository = task::cache_store(schedule->cache_store_name());
    if (!repository) co_return std::unexpected(std::move(repository).error());
    // Each call writes a new UUIDv7, so the value always differs from the baseline a running
    // `schedule:run` read earlier; that difference is what the running scheduler treats as an
    // interrupt.
    std::string signal = fmt::format("{}", str::random::uuid7());
    // The signal expires after 3600 seconds, one hour, so a stale value doesn't linger in the
    // store.
    auto writing = repository->put(std::string(kInterruptKey), signal, std::chrono::seconds(3600));
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written).error());
    console.success("Interrupt signal sent.");
    co_return 0;
}

// Adds all five schedule commands to the console's command set in one chain.
void register_commands(halvern::console::Commands& commands) {
    commands.register_command<Run>()
        .register_command<List>()
        .register_command<Work>()
        .register_command<ClearCache>()
        .register_command<Interrupt>();
}

}  // namespace halvern::schedule::commands
