#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/console/parser/error.hpp>
#include <halvern/console/theme.hpp>
#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>
#include <halvern/workflow/store/store.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::console {
class Console;
class Commands;
namespace parser {
class Matches;
}
}  // namespace halvern::console

// The operator's commands over the runs of the configured workflow store: workflow:list,
// workflow:show, workflow:retry, workflow:cancel, workflow:recover and workflow:prune. They reach
// runs only through the store's operations and the engine's cancel and wake-up.
namespace halvern::workflow::commands {

/// The run filters of `workflow:list` and `workflow:cancel`: `--status`, `--name`, `--attribute`
/// (repeatable, `name=value`) and `--limit` (default 50).
struct Select {
    std::optional<Status> status{};
    std::optional<std::string> name{};
    std::vector<std::pair<std::string, std::string>> attributes{};
    std::uint64_t limit = 50;

    /// No status, name or attribute (the limit doesn't count).
    [[nodiscard]] bool is_empty() const noexcept;
    /// The store's filter; of an attribute named twice the last value counts.
    [[nodiscard]] store::Filter filter() const;

    /// Adds the four options to `command`.
    static console::parser::Command& declare(console::parser::Command& command);
    /// The options' values, or the console's invalid-value report for one its parser refuses.
    static std::expected<Select, console::parser::ParseError> from_matches(const console::parser::Matches& matches);
};

/// `--status`'s value: exactly a status's lower-case name; else "expected pending, running,
/// waiting, completed, failed, or cancelled".
[[nodiscard]] std::expected<Status, std::string> parse_status(std::string_view text);
/// `--attribute`'s value split at its first "="; "expected `name=value`" without one.
[[nodiscard]] std::expected<std::pair<std::string, std::string>, std::string> parse_attribute(std::string_view text);

/// The current application's workflow store.
[[nodiscard]] Result<std::shared_ptr<store::Store>> store();
/// The run whose ID `typed` is in any standard UUID text form; none (without asking the store)
/// for text that is no UUID.
[[nodiscard]] task::Task<Result<std::optional<store::StoredRun>>> find_run(std::shared_ptr<store::Store> store,
                                                                            std::string typed);
/// "no workflow run has the ID `{}`".
[[nodiscard]] std::string not_found(std::string_view typed);
/// The instant in UTC as "%Y-%m-%d %H:%M:%S".
[[nodiscard]] std::string format_time(Timestamp at);
/// Unfinished runs amber-400, completed emerald-400, failed and cancelled rose-400.
[[nodiscard]] console::theme::ThemeColor status_color(Status status) noexcept;
/// Pending amber-400, completed emerald-400, failed rose-400.
[[nodiscard]] console::theme::ThemeColor entry_status_color(run::EntryStatus status) noexcept;
/// The application clock's now less `hours` hours, or the earliest instant there is.
[[nodiscard]] Timestamp prune_cutoff(std::uint32_t hours) noexcept;

/// What `workflow:list --json` prints of a run: "id", "workflow", "status", "attributes",
/// "wake_at" (null once finished), "created_at", "finished_at".
[[nodiscard]] json::Value listed(const store::StoredRun& run);

/// `workflow:list`.
struct List {
    Select select{};
    bool json = false;
    /// A filter value the command's parser refused: reported as the console reports a bad value
    /// (exit code 2) before anything is read.
    std::optional<console::parser::ParseError> refusal{};

    static console::parser::Command definition();
    static std::expected<List, console::parser::ParseError> from_matches(const console::parser::Matches& matches);
    task::Task<Result<console::ExitCode>> handle(console::Console& console) const;
};

/// `workflow:show ID`.
struct Show {
    std::string id{};
    bool json = false;

    static console::parser::Command definition();
    static std::expected<Show, console::parser::ParseError> from_matches(const console::parser::Matches& matches);
    task::Task<Result<console::ExitCode>> handle(console::Console& console) const;
};

/// `workflow:retry [IDS]...`: each failed run back to pending, its advance queued at once.
struct Retry {
    std::vector<std::string> ids{};

    static console::parser::Command definition();
    static std::expected<Retry, console::parser::ParseError> from_matches(const console::parser::Matches& matches);
    task::Task<Result<console::ExitCode>> handle(console::Console& console) const;
};

/// `workflow:cancel [IDS]... [filters] [--reason REASON] [--force]`.
struct Cancel {
    std::vector<std::string> ids{};
    Select select{};
    std::optional<std::string> reason{};
    bool force = false;
    /// As `List::refusal`.
    std::optional<console::parser::ParseError> refusal{};

    static console::parser::Command definition();
    static std::expected<Cancel, console::parser::ParseError> from_matches(const console::parser::Matches& matches);
    task::Task<Result<console::ExitCode>> handle(console::Console& console) const;
};

/// `workflow:recover`: queues an advance for every overdue run.
struct Recover {
    static console::parser::Command definition();
    static std::expected<Recover, console::parser::ParseError> from_matches(const console::parser::Matches& matches);
    task::Task<Result<console::ExitCode>> handle(console::Console& console) const;
};

/// `workflow:prune [--hours HOURS]` (24 by default).
struct Prune {
    std::uint32_t hours = 24;

    static console::parser::Command definition();
    static std::expected<Prune, console::parser::ParseError> from_matches(const console::parser::Matches& matches);
    task::Task<Result<console::ExitCode>> handle(console::Console& console) const;
};

/// Registers the six commands, in the order above (`register` is a keyword).
void register_commands(console::Commands& commands);

}  // namespace halvern::workflow::commands
