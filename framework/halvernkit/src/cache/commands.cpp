/*
 * Defines the cache:clear and cache:prune console commands. Each command parses an optional store
 * name. Its handle resolves the application's CacheManager from the container and hands it to run.
 * run picks the named store or the manager's default and awaits one repository call. Errors from
 * any step are returned; success prints a message and exits with code 0.
 */
#include <halvern/cache/commands.hpp>

#include <halvern/cache/cache_manager.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/container/inject.hpp>

#include <fmt/format.h>

#include <variant>

namespace halvern::cache::commands {

namespace parser = halvern::console::parser;

namespace {

// Both commands share this shape: a name, a description and one STORE argument with its own help
// text.
parser::Command store_command(std::string name, std::string about, std::string help) {
    return std::move(parser::Command(std::move(name))
                         .about(std::move(about))
                         .arg(parser::Arg("store").value_name("STORE").help(std::move(help))));
}

// The declares check comes first, so matches without a store argument give nullopt without calling
// get_one.
std::optional<std::string> store_of(const parser::Matches& matches) {
    return matches.declares("store") ? matches.get_one("store") : std::nullopt;
}

// With no store given, the manager's default name is used; manager.store's result, including an
// error, is returned as is.
Result<repository::Repository> chosen(CacheManager& manager, const std::optional<std::string>& store) {
    return manager.store(store ? *store : manager.default_name());
}

// A command's run on the application's cache manager.
template <class Command>
task::Task<Result<halvern::console::ExitCode>> run_on_manager(const Command& command, halvern::console::Console& console,
                                                              std::string_view label) {
    // The manager is resolved on each run; an injection failure is returned before the command's
    // run starts.
    auto manager = co_await container::inject<CacheManager>(label);
    if (!manager) co_return std::unexpected(std::move(manager).error());
    auto running = command.run(std::move(*manager), console);
    co_return co_await std::move(running);
}

}  // namespace

parser::Command Clear::definition() {
    return store_command("cache:clear", "Clear the application cache", "The cache store to clear");
}

std::expected<Clear, parser::ParseError> Clear::from_matches(const parser::Matches& matches) {
    return Clear{.store = store_of(matches)};
}

task::Task<Result<halvern::console::ExitCode>> Clear::handle(halvern::console::Console& console) const {
    return run_on_manager(*this, console, "halvern::cache::commands::Clear");
}

task::Task<Result<halvern::console::ExitCode>> Clear::run(std::shared_ptr<CacheManager> manager,
                                                          halvern::console::Console& console) const {
    auto repository = chosen(*manager, store);
    if (!repository) co_return std::unexpected(std::move(repository).error());
    auto flush = repository->flush();
    auto flushed = co_await std::move(flush);
    if (!flushed) co_return std::unexpected(std::move(flushed).error());
    // The warning depends on the store's configured driver. A memory store's flush can't reach
    // other processes, and a store with no configuration entry gets no warning.
    const config::cache::CacheDriver* settings = manager->configured(repository->name());
    if (settings != nullptr && std::holds_alternative<config::cache::MemoryStore>(settings->kind)) {
        console.warning(fmt::format(
            "Cache store `{}` only reaches this process, so other processes keep their entries.", repository->name()));
    }
    console.success(fmt::format("Cache store `{}` cleared.", repository->name()));
    co_return 0;
}

parser::Command Prune::definition() {
    return store_command("cache:prune", "Prune expired cache entries", "The cache store to prune");
}

std::expected<Prune, parser::ParseError> Prune::from_matches(const parser::Matches& matches) {
    return Prune{.store = store_of(matches)};
}

task::Task<Result<halvern::console::ExitCode>> Prune::handle(halvern::console::Console& console) const {
    return run_on_manager(*this, console, "halvern::cache::commands::Prune");
}

task::Task<Result<halvern::console::ExitCode>> Prune::run(std::shared_ptr<CacheManager> manager,
                                                          halvern::console::Console& console) const {
    auto repository = chosen(*manager, store);
    if (!repository) co_return std::unexpected(std::move(repository).error());
    auto prune = repository->prune();
    auto pruned = co_await std::move(prune);
    if (!pruned) co_return std::unexpected(std::move(pruned).error());
    // prune's boolean says whether the store pruned at all. false means the store expires entries
    // itself, so it is reported as info rather than success.
    if (*pruned) {
        console.success(fmt::format("Expired entries pruned from cache store `{}`.", repository->name()));
    } else {
        console.info(fmt::format("Cache store `{}` expires its entries itself, so there's nothing to prune.",
                                 repository->name()));
    }
    co_return 0;
}

// Registration is chained, so both commands go into the same Commands object.
void register_commands(halvern::console::Commands& commands) {
    commands.register_command<Clear>().register_command<Prune>();
}

}  // namespace halvern::cache::commands
