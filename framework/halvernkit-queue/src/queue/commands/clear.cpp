/*
 * Handles `queue:clear`, which empties one queue. `handle` injects the `QueueManager` and passes
 * it to `run`. `run` resolves the destination from the optional connection and queue, letting the
 * manager supply defaults, and then looks up that connection's worker driver. It clears the queue
 * through the driver and prints the deleted count with singular or plural wording.
 */
#include <halvern/queue/commands/clear.hpp>

#include <halvern/console/console.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/queue/manager.hpp>

#include <fmt/format.h>

namespace halvern::queue::commands {

namespace parser = halvern::console::parser;
using halvern::console::Console;

parser::Command Clear::definition() {
    return std::move(parser::Command("queue:clear")
                         .about("Delete all jobs on a queue")
                         .arg(parser::Arg("connection").value_name("CONNECTION").help("The queue connection to clear"))
                         .arg(parser::Arg("queue").long_name("queue").value_name("QUEUE").help(
                             "The queue to clear, instead of the connection's")));
}

std::expected<Clear, parser::ParseError> Clear::from_matches(const parser::Matches& matches) {
    return Clear{matches.get_one("connection"), matches.get_one("queue")};
}

task::Task<Result<halvern::console::ExitCode>> Clear::handle(Console& console) const {
    auto injecting = container::inject<QueueManager>("halvern::queue::commands::Clear");
    auto manager = co_await std::move(injecting);
    if (!manager) co_return std::unexpected(std::move(manager).error());
    auto running = run(std::move(*manager), console);
    co_return co_await std::move(running);
}

task::Task<Result<halvern::console::ExitCode>> Clear::run(std::shared_ptr<QueueManager> manager, Console& console) const {
    // Either argument may be absent; `destination` turns them into the (connection, queue) pair.
    auto destination = manager->destination(connection, queue);
    if (!destination) co_return std::unexpected(std::move(destination).error());
    auto lookup = manager->worker_connection(destination->first);
    auto driver = co_await std::move(lookup);
    if (!driver) co_return std::unexpected(std::move(driver).error());
    auto clearing = (*driver)->clear(destination->second);
    auto cleared = co_await std::move(clearing);
    if (!cleared) co_return std::unexpected(std::move(cleared).error());
    const auto& [name, queue_name] = *destination;
    // For example, 0 prints "No jobs found on `redis:default`." and 3 prints "3 jobs cleared from
    // `redis:default`.".
    if (*cleared == 0) {
        console.info(fmt::format("No jobs found on `{}:{}`.", name, queue_name));
    } else if (*cleared == 1) {
        console.success(fmt::format("1 job cleared from `{}:{}`.", name, queue_name));
    } else {
        console.success(fmt::format("{} jobs cleared from `{}:{}`.", *cleared, name, queue_name));
    }
    co_return 0;
}

}  // namespace halvern::queue::commands
