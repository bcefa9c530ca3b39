/*
 * Implements the `feature:purge` command, which deletes stored feature values, along with the
 * feature provider's boot step. The command first reads the names in the store. Its candidates are
 * every stored name, or else each requested name that is stored or declared; unknown requested
 * names get a warning, with a suggestion when one exists. Names kept by the `--except` options are
 * then dropped, and the rest are purged in one store call. Boot fails on a duplicate problem, and
 * it resolves the store up front so that a store that can't be built stops the start.
 */
#include <halvern/feature/provider.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/console/console.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/container/services.hpp>
#include <halvern/feature/declare.hpp>
#include <halvern/feature/store/store.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace halvern::feature::provider {

namespace parser = halvern::console::parser;

namespace {

// Sorts, then removes adjacent duplicates, so ["b", "a", "b"] becomes ["a", "b"].
std::vector<std::string> sorted_unique_names(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

// A name counts when the store holds it or the application declares it, so a declared feature with
// no stored value is still a candidate.
bool is_known_name(std::span<const std::string> stored, std::string_view name) {
    return std::find(stored.begin(), stored.end(), name) != stored.end() || declared(name) != nullptr;
}

// Returns false when the name must be kept: it was listed with `--except`, or `--except-defined`
// is set and the application declares it.
bool keeps_candidate(std::span<const std::string> except, bool except_defined, std::string_view name) {
    if (std::find(except.begin(), except.end(), name) != except.end()) return false;
    return !(except_defined && declared(name) != nullptr);
}

parser::Command Purge::definition() {
    return std::move(
        parser::Command("feature:purge")
            .about("Delete stored feature values")
            .arg(parser::Arg("features")
                     .value_name("FEATURES")
                     .action(parser::ArgAction::append)
                     .num_args(0, std::numeric_limits<std::size_t>::max())
                     .help("The stored names of the features to purge. Without names, the command purges every "
                           "stored feature"))
            .arg(parser::Arg("except")
                     .long_name("except")
                     .value_name("FEATURE")
                     .action(parser::ArgAction::append)
                     .help("Keep this feature. Repeat it to keep several"))
            .arg(parser::Arg("except_defined")
                     .long_name("except-defined")
                     .action(parser::ArgAction::set_true)
                     .help("Keep every feature the application defines")));
}

std::expected<Purge, parser::ParseError> Purge::from_matches(const parser::Matches& matches) {
    return Purge{.features = matches.get_many("features"),
                 .except = matches.get_many("except"),
                 .except_defined = matches.get_flag("except_defined")};
}

task::Task<Result<halvern::console::ExitCode>> Purge::handle(halvern::console::Console& console) const {
    auto injecting = container::inject<store::Store>("halvern::feature::provider::Purge");
    auto store = co_await std::move(injecting);
    if (!store) co_return std::unexpected(std::move(store).error());
    // Only the memory store kind leads to the warning, printed after a successful purge, that
    // other processes keep their values.
    const bool memory = config::current()->features.store.kind == config::features::FeatureStore::Kind::memory;
    auto running = run(std::move(*store), memory, console);
    co_return co_await std::move(running);
}

task::Task<Result<halvern::console::ExitCode>> Purge::run(std::shared_ptr<store::Store> store, bool memory_store,
                                                          halvern::console::Console& console) const {
    auto listing = (*store)->stored();
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(std::move(listed).error());
    // Duplicates from the store collapse, so each name is purged and counted once.
    const std::vector<std::string> stored = sorted_unique_names(std::move(*listed));
    std::vector<std::string> candidates;
    if (features.empty()) {
        candidates = stored;
    } else {
        // Requested names are deduplicated too, so `a a` counts once. An unknown name only warns
        // and never fails the command.
        for (std::string& name : sorted_unique_names(features)) {
            if (is_known_name(stored, name)) {
                candidates.push_back(std::move(name));
            } else if (auto suggestion = suggest(name)) {
                console.warning(fmt::format("Feature `{}` isn't defined or stored. Did you mean `{}`?", name, *suggestion));
            } else {
                console.warning(fmt::format("Feature `{}` isn't defined or stored.", name));
            }
        }
    }
    // Example: stored ["a", "b", "c"] with no names and `--except b` leaves ["a", "c"]. Adding
    // `--except-defined` with `c` declared leaves ["a"].
    std::erase_if(candidates, [&](const std::string& name) { return !keeps_candidate(except, except_defined, name); });
    // An empty result, including an empty store, succeeds with exit code 0 and never calls
    // `purge`.
    if (candidates.empty()) {
        console.info("No features to purge.");
        co_return 0;
    }
    // These views borrow from `candidates`, which stays alive until the awaited purge finishes.
    std::vector<std::string_view> names(candidates.begin(), candidates.end());
    auto purging = (*store)->purge(names);
    auto purged = co_await std::move(purging);
    if (!purged) co_return std::unexpected(std::move(purged).error());
    if (memory_store) {
        console.warning("Feature store `memory` only reaches this process, so other processes keep their values.");
    }
    // The count is the number of names sent to the store, not a number the store reports back.
    if (candidates.size() == 1) {
        console.success(fmt::format("Feature `{}` purged.", candidates.front()));
    } else {
        console.success(fmt::format("{} features purged.", candidates.size()));
    }
    co_return 0;
}

task::Task<Result<>> boot(std::shared_ptr<container::services::Services> services) {
    // A duplicate problem becomes an internal error and stops the boot before the store is built.
    if (auto problem = duplicate_problem()) co_return std::unexpected(error::Error::internal(std::move(*problem)));
    // Built now, so a store that can't be built stops the boot; the container keeps it.
    auto resolving = services->resolve<store::Store>();
    auto store = co_await std::move(resolving);
    if (!store) co_return std::unexpected(std::move(store).error());
    co_return Result<>{};
}

}  // namespace halvern::feature::provider
