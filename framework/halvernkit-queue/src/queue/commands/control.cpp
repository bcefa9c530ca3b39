/*
 * Sends queue worker control signals through the default cache store and reads them back in the
 * worker. `queue:restart` writes a fresh uuid7 token. `queue:pause` writes true under one queue's
 * key or under the all-queues key, and `queue:continue` forgets that key. Signals last for
 * `kSignalTtl`. `Signals::make` records the restart token when the worker starts. Each `check`
 * then reads every key in one call, reports a restart if the token changed and returns the queues
 * that aren't paused. `paused_key` builds the per-queue keys on both sides.
 */
#include <halvern/queue/commands/control.hpp>

#include <halvern/cache/cache_manager.hpp>
#include <halvern/cache/functions.hpp>
#include <halvern/config/cache.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/str/random.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

namespace halvern::queue::commands::control {

namespace parser = halvern::console::parser;
using halvern::console::Console;

namespace {

// Ten years: signals stay until a command removes them.
constexpr std::chrono::seconds kSignalTtl{315'360'000};

// Only logs a warning with the error attached. Callers keep going with the state they already
// have.
void warn_unread(const error::Error& error) {
    foundation::telemetry::record_error(error, [](trace::Value field) {
        trace::message(trace::Level::warn, "halvern::queue",
                       "The worker couldn't read the restart signal and paused queues from the cache",
                       {{"error", std::move(field)}});
    });
}

// The positional queue argument conflicts with `--all`.
parser::Command target_command(std::string name, std::string about, std::string queue_help, std::string all_help) {
    return std::move(parser::Command(std::move(name))
                         .about(std::move(about))
                         .arg(parser::Arg("queue").value_name("QUEUE").help(std::move(queue_help)).conflicts_with("all"))
                         .arg(parser::flag("all").value_name("ALL").help(std::move(all_help))));
}

// The queue argument or `--all`, one of which the command needs.
template <class Command>
std::optional<halvern::console::ExitCode> refuse_without_target(const Command& command, Console& console, std::string_view name) {
    // Refuses before any injection or cache access, and returns the exit code from
    // `argument_conflict`.
    if (command.queue || command.all) return std::nullopt;
    return console.argument_conflict(name, "these required arguments are missing:\n  <QUEUE>");
}

// What a pause or a continue works on: its target, and the shared store that carries it.
struct Steering {
    Target target;
    cache::repository::Repository store;
};

// Steps run in order (manager, target, store), and the first error is returned.
task::Task<Result<Steering>> steering(std::optional<std::string> queue, bool all, Console& console, std::string_view requester) {
    auto injecting = container::inject<QueueManager>(requester);
    auto manager = co_await std::move(injecting);
    if (!manager) co_return std::unexpected(std::move(manager).error());
    auto target = resolve_target(queue, all, **manager);
    if (!target) co_return std::unexpected(std::move(target).error());
    auto store = shared_store(console);
    if (!store) co_return std::unexpected(std::move(store).error());
    co_return Steering{std::move(*target), std::move(*store)};
}

}  // namespace

// For example, ("redis", "emails") gives "halvern:queue-paused:redis:emails".
std::string paused_key(std::string_view connection, std::string_view queue) {
    return fmt::format("halvern:queue-paused:{}:{}", connection, queue);
}

std::string Target::key() const {
    if (const auto* one = std::get_if<OneQueue>(&which)) return paused_key(one->connection, one->queue);
    return std::string(kAllPausedKey);
}

std::string Target::display() const {
    if (const auto* one = std::get_if<OneQueue>(&which)) return fmt::format("Queue `{}:{}`", one->connection, one->queue);
    return "All queues";
}

// A memory store only draws a warning and is still returned, while a discard store is refused. A
// store with no configured settings is returned without either check.
Result<cache::repository::Repository> shared_store(Console& console) {
    std::shared_ptr<cache::CacheManager> manager = cache::manager();
    const std::string& name = manager->default_name();
    if (const config::cache::CacheDriver* settings = manager->configured(name)) {
        if (std::holds_alternative<config::cache::MemoryStore>(settings->kind)) {
            console.warning(fmt::format(
                "Cache store `{}` only reaches this process. Set `CACHE_STORE` to a shared store, such as `database`.", name));
        } else if (std::holds_alternative<config::cache::DiscardStore>(settings->kind)) {
            return std::unexpected(error::Error::internal(
                fmt::format("the default cache store `{}` keeps nothing, so no worker would see this; set `CACHE_STORE` to a "
                            "shared store, such as `database` or `redis`",
                            name)));
        }
    }
    return manager->default_store();
}

// An "all" flag or a missing queue gives AllQueues. The text splits at the first colon:
// "redis:emails" gives redis and emails, "emails" uses the default connection, "redis:" takes
// redis's default queue, and "a:b:c" gives connection a and queue "b:c". An unknown connection is
// an error.
Result<Target> resolve_target(const std::optional<std::string>& queue, bool all, const QueueManager& manager) {
    if (all || !queue) return Target{AllQueues{}};
    std::string connection = manager.config().default_;
    std::string name = *queue;
    if (const auto colon = queue->find(':'); colon != std::string::npos) {
        connection = queue->substr(0, colon);
        name = queue->substr(colon + 1);
    }
    auto found = manager.connection_config(connection);
    if (!found) return std::unexpected(std::move(found).error());
    if (name.empty()) name = std::string((*found)->default_queue());
    return Target{OneQueue{std::move(connection), std::move(name)}};
}

parser::Command Restart::definition() { return std::move(parser::Command("queue:restart").about("Restart the queue workers")); }

std::expected<Restart, parser::ParseError> Restart::from_matches(const parser::Matches&) { return Restart{}; }

task::Task<Result<halvern::console::ExitCode>> Restart::handle(Console& console) const {
    auto store = shared_store(console);
    if (!store) co_return std::unexpected(std::move(store).error());
    // A new uuid7 each time makes the value differ from any token a worker has recorded.
    auto putting = store->put(std::string(kRestartKey), str::random::uuid7().to_string(), kSignalTtl);
    auto put = co_await std::move(putting);
    if (!put) co_return std::unexpected(std::move(put).error());
    console.success("Restart signal sent.");
    co_return 0;
}

parser::Command Pause::definition() {
    return target_command("queue:pause", "Pause a queue",
                          "The queue to pause, as `connection:queue`, or a queue on the default connection",
                          "Pause every queue on every connection");
}

std::expected<Pause, parser::ParseError> Pause::from_matches(const parser::Matches& matches) {
    return Pause{matches.get_one("queue"), matches.get_flag("all")};
}

task::Task<Result<halvern::console::ExitCode>> Pause::handle(Console& console) const {
    if (auto refused = refuse_without_target(*this, console, "queue:pause")) co_return *refused;
    auto preparing = steering(queue, all, console, "halvern::queue::commands::control::Pause");
    auto steered = co_await std::move(preparing);
    if (!steered) co_return std::unexpected(std::move(steered).error());
    auto putting = steered->store.put(steered->target.key(), true, kSignalTtl);
    auto put = co_await std::move(putting);
    if (!put) co_return std::unexpected(std::move(put).error());
    console.success(fmt::format("{} paused.", steered->target.display()));
    co_return 0;
}

parser::Command Continue::definition() {
    return target_command("queue:continue", "Continue a paused queue",
                          "The queue to continue, as `connection:queue`, or a queue on the default connection",
                          "Continue every queue that `queue:pause --all` paused");
}

std::expected<Continue, parser::ParseError> Continue::from_matches(const parser::Matches& matches) {
    return Continue{matches.get_one("queue"), matches.get_flag("all")};
}

task::Task<Result<halvern::console::ExitCode>> Continue::handle(Console& console) const {
    if (auto refused = refuse_without_target(*this, console, "queue:continue")) co_return *refused;
    auto preparing = steering(queue, all, console, "halvern::queue::commands::control::Continue");
    auto steered = co_await std::move(preparing);
    if (!steered) co_return std::unexpected(std::move(steered).error());
    const Target& target = steered->target;
    auto forgetting = steered->store.forget(target.key());
    auto removed = co_await std::move(forgetting);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    // For `--all`, only the all-queues key is removed, and success is printed whether or not it
    // existed. Keys set by single-queue pauses stay.
    if (std::holds_alternative<AllQueues>(target.which)) {
        console.success("All queues resumed.");
        co_return 0;
    }
    if (*removed) {
        console.success(fmt::format("{} resumed.", target.display()));
    } else {
        console.info(fmt::format("{} isn't paused.", target.display()));
    }
    // A queue stays paused while the all-queues key exists, because `check` treats either key as
    // paused.
    auto asking = steered->store.has(std::string(kAllPausedKey));
    auto all_paused = co_await std::move(asking);
    if (!all_paused) co_return std::unexpected(std::move(all_paused).error());
    if (*all_paused) console.warning("All queues are still paused. Continue them with `queue:continue --all`.");
    co_return 0;
}

// `keys_` is laid out as [0] restart, [1] all-paused and [2 + i] queue i, and `check` depends on
// this order. `paused_` starts all false, so the first check logs "paused" for queues that are
// already paused. A failed token read is warned about and leaves `restart_seen_` as
// default-constructed.
task::Task<Signals> Signals::make(std::string connection, std::vector<std::string> queues) {
    Signals signals;
    signals.keys_ = {std::string(kRestartKey), std::string(kAllPausedKey)};
    for (const std::string& queue : queues) signals.keys_.push_back(paused_key(connection, queue));
    signals.paused_.assign(queues.size(), false);
    signals.queues_ = std::move(queues);
    auto reading = cache::get<json::Value>(std::string(kRestartKey));
    auto token = co_await std::move(reading);
    if (token) {
        signals.restart_seen_ = std::move(*token);
    } else {
        warn_unread(token.error());
    }
    co_return signals;
}

// On a failed read or a result of the wrong size, the paused state isn't updated and the open list
// comes from the last known state. Any change to the restart value, including one appearing where
// none was recorded, ends the check with RestartRequested.
task::Task<Signals::Answer> Signals::check(Console& console) {
    auto reading = cache::many<json::Value>(keys_);
    auto values = co_await std::move(reading);
    if (values && values->size() == keys_.size()) {
        if ((*values)[0] != restart_seen_) co_return RestartRequested{};
        const bool all_paused = (*values)[1].has_value();
        for (std::size_t index = 0; index < queues_.size(); ++index) {
            const bool paused = all_paused || (*values)[index + 2].has_value();
            if (paused == paused_[index]) continue;
            console.info(fmt::format("Queue `{}` {}.", queues_[index], paused ? "paused" : "resumed"));
            paused_[index] = paused;
        }
    } else if (!values) {
        warn_unread(values.error());
    }
    // The queues not currently paused, in their original order. The list may be empty.
    std::vector<std::string> open;
    for (std::size_t index = 0; index < queues_.size(); ++index) {
        if (!paused_[index]) open.push_back(queues_[index]);
    }
    co_return open;
}

}  // namespace halvern::queue::commands::control
