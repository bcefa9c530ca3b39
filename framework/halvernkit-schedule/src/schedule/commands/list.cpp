/*
 * Implements `schedule:list`, which prints every scheduled task with its expression and its next
 * due time in UTC, either as a table or as a JSON array. `handle` passes the command to
 * `detail::run_with_schedule` with a label, and `run` works on the schedule it is given. Before
 * anything is printed, `run` warns when tasks that coordinate through locks use an in-memory cache
 * store. It then reads each task's overlap lock once into `locked`, indexed by task position, and
 * both output paths use that vector. `human_distance` and `whole_months` turn the gap before the
 * next run into a phrase for the JSON output.
 */
#include <halvern/schedule/commands.hpp>

#include <halvern/cache/lock.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/arg.hpp>
#include <halvern/console/parser/error.hpp>
#include <halvern/console/parser/matches.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/json/value.hpp>
#include <halvern/json/write.hpp>
#include <halvern/schedule/schedule.hpp>

#include "schedule/commands/store_kind.hpp"
#include "schedule/commands/with_schedule.hpp"

#include <date/date.h>
#include <fmt/format.h>

namespace halvern::schedule::commands {
namespace {

namespace parser = halvern::console::parser;

constexpr std::string_view kNoOccurrence = "No occurrence within four years";

std::string next_run_text(clock::Instant at) {
    // Floored to whole seconds so that the nanosecond part of the instant never appears.
    return date::format("%Y-%m-%d %H:%M:%S", std::chrono::floor<std::chrono::seconds>(at));
}

// Months between the two dates, less one when `next`'s day and time of day come before `now`'s.
std::int64_t whole_months(clock::Instant now, clock::Instant next) {
    auto now_day = date::floor<date::days>(now);
    auto next_day = date::floor<date::days>(next);
    date::year_month_day a{now_day};
    date::year_month_day b{next_day};
    // Calendar-month difference only; the day and the time of day are corrected below.
    std::int64_t months = (static_cast<int>(b.year()) - static_cast<int>(a.year())) * 12 +
                          (static_cast<int>(static_cast<unsigned>(b.month())) - static_cast<int>(static_cast<unsigned>(a.month())));
    auto a_time = now - now_day;
    auto b_time = next - next_day;
    unsigned a_d = static_cast<unsigned>(a.day());
    unsigned b_d = static_cast<unsigned>(b.day());
    // If `now` is on the 20th and `next` is on the 5th, three calendar months later, this gives 3
    // − 1 = 2 whole months.
    if (b_d < a_d || (b_d == a_d && b_time < a_time)) --months;
    return months;
}

// How far `next` lies from `now`: "{} {}{} from now" in the largest unit with a count above zero.
std::string human_distance(clock::Instant now, clock::Instant next) {
    const std::int64_t months = whole_months(now, next);
    const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(next - now).count();
    // The units run from largest to smallest, and the first with a count above zero wins. For a
    // gap of 90 minutes, years, months, weeks, days all give 0 and hours gives 1, so the result is
    // "1 hour from now".
    const std::pair<std::int64_t, std::string_view> units[] = {
        {months / 12, "year"},       {months, "month"},         {seconds / 604800, "week"}, {seconds / 86400, "day"},
        {seconds / 3600, "hour"}, {seconds / 60, "minute"}, {seconds, "second"},
    };
    // The fallback when every count is zero, which is when `next` is less than a second away: "0
    // seconds from now".
    std::pair<std::int64_t, std::string_view> chosen{0, "second"};
    for (const auto& unit : units) {
        if (unit.first > 0) {
            chosen = unit;
            break;
        }
    }
    // The plural "s" is added to every count except 1.
    return fmt::format("{} {}{} from now", chosen.first, chosen.second, chosen.first == 1 ? "" : "s");
}

}  // namespace

parser::Command List::definition() {
    return std::move(parser::Command("schedule:list")
                         .about("List scheduled tasks")
                         .arg(parser::Arg("json").long_name("json").action(parser::ArgAction::set_true).help("Print the tasks as JSON")));
}

std::expected<List, parser::ParseError> List::from_matches(const parser::Matches& matches) {
    return List{.json = matches.get_flag("json")};
}

halvern::task::Task<Result<halvern::console::ExitCode>> List::handle(halvern::console::Console& console) const {
    return detail::run_with_schedule(*this, console, "halvern::schedule::commands::List");
}

halvern::task::Task<Result<halvern::console::ExitCode>> List::run(std::shared_ptr<const Schedule> schedule,
                                                                  halvern::console::Console& console) const {
    context::Context context = context::Context::expect_current("the `schedule:list` command");
    const clock::Instant now = std::chrono::time_point_cast<std::chrono::nanoseconds>(context.app().clock().now());
    const auto& tasks = schedule->tasks();
    // The store check runs only when some task uses `without_overlapping` or `on_one_runner`.
    const bool uses_locks = std::any_of(tasks.begin(), tasks.end(), [](const task::Task& t) { return t.is_coordinated(); });
    if (uses_locks) {
        std::string name = detail::store_name(schedule->cache_store_name());
        // A memory store cannot share locks across processes, so coordination would only hold
        // within one scheduler process.
        if (detail::store_is<config::cache::MemoryStore>(name)) {
            console.warning(fmt::format(
                "Cache store `{}` keeps its locks in one process, so `without_overlapping` and `on_one_runner` can't see "
                "the other runs of the scheduler. Set `CACHE_STORE=database`, or call `use_cache` with a shared store.",
                name));
        }
    }
    // Any error while reading a lock ends the whole command before anything is printed.
    std::vector<bool> locked;
    for (const task::Task& task : tasks) {
        auto lock = task.overlap_lock(schedule->cache_store_name());
        if (!lock) co_return std::unexpected(std::move(lock).error());
        if (!*lock) {
            locked.push_back(false);
            continue;
        }
        auto reading = (*lock)->is_held();
        auto held = co_await std::move(reading);
        if (!held) co_return std::unexpected(std::move(held).error());
        locked.push_back(*held);
    }
    if (json) {
        json::Array listings;
        for (std::size_t index = 0; index < tasks.size(); ++index) {
            const task::Task& task = tasks[index];
            auto next = task.next_due(now);
            // In JSON output a task with no occurrence is an error, whereas the table prints
            // `kNoOccurrence` instead.
            if (!next) {
                co_return std::unexpected(error::Error::msg(
                    fmt::format("scheduled task `{}` has no occurrence within four years", task.display_name())));
            }
            json::Array environments;
            for (const std::string& name : task.environment_names()) environments.emplace_back(name);
            listings.emplace_back(json::Object{
                {"expression", task.expression_text()},
                {"command", task.command_line().value_or(task.display_name())},
                {"description", task.explicit_name() ? json::Value(*task.explicit_name()) : json::Value(nullptr)},
                {"next_due_date", next_run_text(*next) + " +00:00"},
                {"next_due_date_human", human_distance(now, *next)},
                {"timezone", "UTC"},
                {"has_mutex", static_cast<bool>(locked[index])},
                {"repeat_seconds", task.repeat_seconds() ? json::Value(static_cast<std::uint64_t>(*task.repeat_seconds()))
                                                         : json::Value(nullptr)},
                {"environments", std::move(environments)},
                {"on_one_server", task.is_on_one_server()},
            });
        }
        console.line(json::write(json::Value(std::move(listings))));
        co_return 0;
    }
    // This check comes after the JSON branch, so JSON output of an empty schedule is an empty
    // array rather than this message.
    if (tasks.empty()) {
        console.info("No scheduled tasks found.");
        co_return 0;
    }
    const bool verbose = console.is_verbose();
    // The Repeat column appears only when some task repeats, and Command only in verbose mode;
    // each row pushes its cells in the same order as the header.
    const bool repeats = std::any_of(tasks.begin(), tasks.end(), [](const task::Task& t) { return t.repeat_seconds().has_value(); });
    std::vector<std::string> header{"Task"};
    if (verbose) header.emplace_back("Command");
    header.emplace_back("Schedule");
    if (repeats) header.emplace_back("Repeat");
    header.emplace_back("Next run (UTC)");
    std::vector<halvern::console::Row> rows;
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        const task::Task& task = tasks[index];
        halvern::console::Row row;
        // A held overlap lock is shown by adding "[locked]" to the name.
        row.push_back(locked[index] ? fmt::format("{} [locked]", task.display_name()) : task.display_name());
        if (verbose) row.push_back(task.command_line().value_or(std::string()));
        row.push_back(task.expression_text());
        // For example, a `repeat_seconds` of 10 shows as "10s"; tasks that do not repeat leave the
        // cell blank.
        if (repeats) row.push_back(task.repeat_seconds() ? fmt::format("{}s", *task.repeat_seconds()) : std::string());
        auto next = task.next_due(now);
        row.push_back(next ? next_run_text(*next) : std::string(kNoOccurrence));
        rows.push_back(std::move(row));
    }
    console.table(header, rows);
    co_return 0;
}

}  // namespace halvern::schedule::commands
