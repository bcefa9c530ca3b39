#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace halvern::console {
class Commands;
class Console;
}  // namespace halvern::console
namespace halvern::cache {
class CacheManager;
}

// The commands that empty a cache store and remove its expired entries.
namespace halvern::cache::commands {

/// `cache:clear [STORE]`: flushes the store (the default one unless named).
struct Clear {
    std::optional<std::string> store{};

    static halvern::console::parser::Command definition();
    static std::expected<Clear, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    /// Takes the cache manager from the container, then `run`s.
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    /// "Cache store `{}` cleared.", after a warning for a store of this process's memory.
    task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<CacheManager> manager,
                                                      halvern::console::Console& console) const;
};

/// `cache:prune [STORE]`: removes the store's expired entries and locks.
struct Prune {
    std::optional<std::string> store{};

    static halvern::console::parser::Command definition();
    static std::expected<Prune, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    /// "Expired entries pruned from cache store `{}`.", or for a store that expires its entries
    /// itself "Cache store `{}` expires its entries itself, so there's nothing to prune."
    task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<CacheManager> manager,
                                                      halvern::console::Console& console) const;
};

/// Registers `cache:clear` and `cache:prune`.
void register_commands(halvern::console::Commands& commands);

}  // namespace halvern::cache::commands
