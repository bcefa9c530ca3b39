#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/container/services_fwd.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::console {
class Console;
}
namespace halvern::feature::store {
class Store;
}

// The feature flags' console command and boot: `feature:purge` deletes stored values by name.
namespace halvern::feature::provider {

/// Whether a name given to `feature:purge` is one it works on: stored (exact text) or declared.
[[nodiscard]] bool is_known_name(std::span<const std::string> stored, std::string_view name);
/// Whether `feature:purge` purges a candidate: not in `except`, and with `except_defined` not declared.
[[nodiscard]] bool keeps_candidate(std::span<const std::string> except, bool except_defined, std::string_view name);

/// `feature:purge [FEATURES]... [--except <FEATURE>]... [--except-defined]`.
struct Purge {
    std::vector<std::string> features{};
    std::vector<std::string> except{};
    bool except_defined = false;

    static halvern::console::parser::Command definition();
    static std::expected<Purge, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    /// Takes the flag store from the container, then `run`s.
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    /// Warns about each given name that is neither stored nor declared, purges the chosen names
    /// and says how many ("Feature `{}` purged.", "{} features purged.", "No features to purge.");
    /// `memory_store` adds the warning that other processes keep their values. Fails with the
    /// store's error.
    task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<store::Store> store, bool memory_store,
                                                      halvern::console::Console& console) const;
};

/// The feature provider's boot: the duplicate check of the declared flags (a problem fails with
/// status 500), then the flag store, built through its driver and dropped again.
[[nodiscard]] task::Task<Result<>> boot(std::shared_ptr<container::services::Services> services);

}  // namespace halvern::feature::provider
