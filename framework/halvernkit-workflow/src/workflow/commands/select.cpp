/*
 * Holds the run selector shared by the workflow commands and the small helpers they use to reach
 * the store and render runs. Select::declare adds the --status, --name, repeatable --attribute and
 * --limit options to a command. from_matches turns the parsed values into a Select, or into a
 * ParseError shaped like the console's own refusals, and filter() hands them to the store as a
 * store::Filter. The other functions find the workflow manager in the current context, look a run
 * up from typed text, and format times, colours and the JSON rows that workflow:list prints.
 */
#include <halvern/workflow/commands.hpp>

#include <halvern/console/parser/matches.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>
#include <halvern/queue/commands/failed.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/workflow/info.hpp>
#include <halvern/workflow/manager.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <charconv>

namespace halvern::workflow::commands {

namespace parser = console::parser;

namespace {

// An option value the command's own parser refuses, reported as the console reports a refused value.
parser::ParseError refused(std::string_view option, std::string_view value, std::string cause) {
    // Both the option and the value are attached, so the report names the exact flag and the text
    // it rejected.
    parser::ParseError error(parser::ErrorKind::value_validation);
    error.insert(parser::ContextKind::invalid_arg, std::string(option)).insert(parser::ContextKind::invalid_value, std::string(value));
    error.set_cause(std::move(cause));
    return error;
}

// A decimal count from 0 to the largest unsigned 64-bit number, a leading "+" allowed.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    // Only one "+" is stripped: "+5" gives 5, while "++5" leaves "+5", which from_chars rejects.
    // "-5" fails as well, because parsing into an unsigned type accepts no sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t count = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), count);
    // The empty check catches "" and a lone "+". The end check rejects trailing text such as "5x",
    // which from_chars alone would read as 5. A number past the 64-bit maximum comes back as an
    // error code and is refused too.
    if (text.empty() || failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return count;
}

}  // namespace

// The limit is not counted, so a selector that sets only a limit is still empty.
bool Select::is_empty() const noexcept { return !status && !name && attributes.empty(); }

store::Filter Select::filter() const {
    store::Filter filter{.status = status, .workflow = name, .limit = static_cast<std::size_t>(limit)};
    // Repeated attribute names keep the last value: --attribute a=1 --attribute a=2 selects runs
    // with a=2.
    for (const auto& [attribute, value] : attributes) filter.attributes.insert_or_assign(attribute, value);
    return filter;
}

parser::Command& Select::declare(parser::Command& command) {
    return command
        .arg(parser::Arg("status")
                 .long_name("status")
                 .value_name("STATUS")
                 .help("Only runs with this status: pending, running, waiting, completed, failed, or cancelled"))
        .arg(parser::Arg("name").long_name("name").value_name("NAME").help("Only runs of the workflow with this registered name"))
        .arg(parser::Arg("attribute")
                 .long_name("attribute")
                 .value_name("NAME=VALUE")
                 .action(parser::ArgAction::append)
                 .help("Only runs with this attribute, as `name=value`. Repeat it to require several"))
        .arg(parser::Arg("limit").long_name("limit").value_name("COUNT").default_value("50").help("Select at most this many runs"));
}

std::expected<Select, parser::ParseError> Select::from_matches(const parser::Matches& matches) {
    Select select;
    if (auto text = matches.get_one("status")) {
        auto status = parse_status(*text);
        if (!status) return std::unexpected(refused("--status <STATUS>", *text, std::move(status).error()));
        select.status = *status;
    }
    select.name = matches.get_one("name");
    for (const std::string& text : matches.get_many("attribute")) {
        auto pair = parse_attribute(text);
        if (!pair) return std::unexpected(refused("--attribute <NAME=VALUE>", text, std::move(pair).error()));
        select.attributes.push_back(std::move(*pair));
    }
    // The fallback repeats the default of 50 declared for --limit.
    const std::string limit = matches.get_one("limit").value_or("50");
    auto count = parse_count(limit);
    if (!count) return std::unexpected(refused("--limit <COUNT>", limit, "not a whole number from 0 to 18446744073709551615"));
    select.limit = *count;
    return select;
}

std::expected<Status, std::string> parse_status(std::string_view text) {
    if (auto status = workflow::parse_status(text)) return *status;
    return std::unexpected(std::string("expected pending, running, waiting, completed, failed, or cancelled"));
}

std::expected<std::pair<std::string, std::string>, std::string> parse_attribute(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::unexpected(std::string("expected `name=value`"));
    // Only the first "=" splits the text: "a=b=c" gives name "a" and value "b=c", and "=x" gives
    // an empty name.
    return std::pair{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

Result<std::shared_ptr<store::Store>> store() {
    const context::Context context = context::Context::expect_current("a workflow command");
    std::shared_ptr<Manager> manager = context.services().get<Manager>();
    // Manager::of panics when the manager is missing; here the same case becomes an internal error
    // returned to the command.
    if (!manager) return std::unexpected(error::Error::internal("the application registers its workflow manager as an instance"));
    return manager->store();
}

task::Task<Result<std::optional<store::StoredRun>>> find_run(std::shared_ptr<store::Store> store, std::string typed) {
    auto id = queue::job::parse_job_id(typed);
    // Text that isn't a job ID never reaches the store. It reads as "no run", the same as an
    // unknown ID.
    if (!id) co_return std::optional<store::StoredRun>{};
    co_return co_await store->load(*id);
}

std::string not_found(std::string_view typed) { return fmt::format("no workflow run has the ID `{}`", typed); }

std::string format_time(Timestamp at) {
    // Times are cut to whole seconds and printed with a space and no zone marker. rfc3339, by
    // contrast, keeps the fraction and adds Z.
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", std::chrono::floor<std::chrono::seconds>(at));
}

console::theme::ThemeColor status_color(Status status) noexcept {
    switch (status) {
    case Status::completed: return console::theme::ThemeColor::emerald_400;
    case Status::failed:
    case Status::cancelled: return console::theme::ThemeColor::rose_400;
    case Status::pending:
    case Status::running:
    // Runs still in progress leave the switch and share the amber colour below it.
    case Status::waiting: break;
    }
    return console::theme::ThemeColor::amber_400;
}

console::theme::ThemeColor entry_status_color(run::EntryStatus status) noexcept {
    switch (status) {
    case run::EntryStatus::completed: return console::theme::ThemeColor::emerald_400;
    case run::EntryStatus::failed: return console::theme::ThemeColor::rose_400;
    case run::EntryStatus::pending: break;
    }
    return console::theme::ThemeColor::amber_400;
}

// The cutoff comes from the queue commands' hours_ago, so job and workflow pruning count hours the
// same way.
Timestamp prune_cutoff(std::uint32_t hours) noexcept { return queue::commands::hours_ago(hours); }

json::Value listed(const store::StoredRun& run) {
    json::Object attributes;
    for (const auto& [name, value] : run.attributes) attributes.insert_or_assign(name, value);
    auto time_or_null = [](const std::optional<Timestamp>& at) { return at ? json::Value(rfc3339(*at)) : json::Value(nullptr); };
    // A finished run reports wake_at as null even if a wake time is still stored, matching the
    // show output, which hides it too.
    return json::Object{
        {"id", run.id.to_string()},
        {"workflow", run.workflow},
        {"status", to_text(run.status)},
        {"attributes", std::move(attributes)},
        {"wake_at", is_finished(run.status) ? json::Value(nullptr) : time_or_null(run.wake_at)},
        {"created_at", rfc3339(run.created_at)},
        {"finished_at", time_or_null(run.finished_at)},
    };
}

}  // namespace halvern::workflow::commands
