/*
 * Task is a fluent builder for one scheduled entry: each setter stores a setting and returns the
 * task, the cron helpers fill the five expression fields, and the first definition problem is kept
 * for validate to report. validate checks the settings against the task's kind and the registered
 * commands, then parses the expression; cron, is_due and next_due parse it again on each call.
 * identity hashes the expression, repeat, name, kind and target into a key that overlap_lock and
 * claim_one_server_run use for cache locks. summary and command_line render the task for listings
 * and messages.
 */
#include <halvern/schedule/task.hpp>

#include <halvern/cache/functions.hpp>
#include <halvern/cache/lock.hpp>
#include <halvern/cache/repository.hpp>
#include <halvern/config/config.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/overloaded.hpp>
#include <halvern/panic.hpp>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace halvern::schedule::task {
namespace {

// Every identity key starts with this prefix.
constexpr std::string_view kIdentityPrefix = "framework/schedule-";
// Commands that run or manage the scheduler itself, which validate refuses to schedule.
constexpr std::array<std::string_view, 5> kSchedulerCommands{"schedule:run", "schedule:work", "schedule:list",
                                                             "schedule:clear-cache", "schedule:interrupt"};

// Each part of the identity: its length as 8 bytes, big-endian, then its bytes.
void append_part(std::string& bytes, std::string_view part) {
    // The length prefix keeps parts apart: ("ab","c") and ("a","bc") give different bytes, and a
    // 3-byte part starts with 00 00 00 00 00 00 00 03.
    auto length = static_cast<std::uint64_t>(part.size());
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((length >> shift) & 0xff));
    bytes.append(part);
}

std::string sha256_hex_of(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // Fills the 32-byte buffer, the SHA-256 size, which to_hex then encodes as hex.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return crypt::hmac::to_hex(digest);
}

std::string single_quoted(std::string_view argument) {
    std::string out = "'";
    for (char c : argument) {
        // A quote can't appear inside single quotes, so it closes the quote, adds an escaped quote
        // and reopens: it's becomes 'it'\''s'.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// Formats the number with no padding, so 5 becomes "5".
std::string two_digits(std::uint8_t value) { return fmt::format("{}", value); }

}  // namespace

std::string_view kind_word(const TaskKind& kind) noexcept {
    static constexpr std::array<std::string_view, 5> kWords{"callback", "job", "command", "exec", "shell"};
    // Indexed by the variant's index, so the words must stay in the order of TaskKind's
    // alternatives.
    return kWords[kind.index()];
}

Task& Task::set_field(std::size_t index, std::string text) {
    // Index 0 is the minute, 1 the hour, 2 the day of month, 3 the month and 4 the day of week;
    // anything above 4 panics.
    if (index > 4) halvern::panic(fmt::format("a cron expression has five fields, so there's no field {}", index));
    expression_[index] = std::move(text);
    return *this;
}

// Sets only the minute and hour; fields 2 to 4 keep whatever they held before.
Task& Task::every_minute() { return set_field(0, "*").set_field(1, "*"); }

Task& Task::hourly_at(std::uint8_t minute) { return set_field(0, two_digits(minute)).set_field(1, "*"); }

Task& Task::daily_at(std::uint8_t hour, std::uint8_t minute) {
    return set_field(0, two_digits(minute)).set_field(1, two_digits(hour));
}

Task& Task::weekly_on(std::uint8_t weekday, std::uint8_t hour, std::uint8_t minute) {
    // Resets the day of month to * so that an earlier monthly_on doesn't combine with the weekday;
    // the month field is left as it was.
    return daily_at(hour, minute).set_field(2, "*").set_field(4, two_digits(weekday));
}

Task& Task::monthly_on(std::uint8_t day, std::uint8_t hour, std::uint8_t minute) {
    // Resets the weekday to * for the same reason; the month field is left as it was.
    return daily_at(hour, minute).set_field(2, two_digits(day)).set_field(4, "*");
}

Task& Task::args(std::vector<std::string> args) {
    // Replaces any earlier args instead of adding to them.
    args_ = std::move(args);
    return *this;
}

Task& Task::environments(std::vector<std::string> names) {
    environments_ = std::move(names);
    return *this;
}

Task& Task::between(std::chrono::minutes start, std::chrono::minutes end) {
    // Bounds are minutes of the day; true means the task may run only inside the window, false
    // (unless_between) only outside it.
    windows_.push_back(TimeWindow{start, end, true});
    return *this;
}

Task& Task::unless_between(std::chrono::minutes start, std::chrono::minutes end) {
    windows_.push_back(TimeWindow{start, end, false});
    return *this;
}

Task& Task::when(Predicate predicate) {
    // Every when predicate must answer true; any skip predicate answering true blocks the run (see
    // filters_pass).
    when_.push_back(std::move(predicate));
    return *this;
}

Task& Task::skip(Predicate predicate) {
    skip_.push_back(std::move(predicate));
    return *this;
}

Task& Task::before(Hook hook) {
    before_.push_back(std::move(hook));
    return *this;
}

Task& Task::after_when(HookCondition condition, AfterHook hook) {
    // After hooks run in the order added, each only when its condition matches the outcome.
    after_.emplace_back(condition, std::move(hook));
    return *this;
}

Task& Task::name(std::string name) {
    explicit_name_ = std::move(name);
    return *this;
}

Task& Task::on_queue(std::string queue) {
    on_queue_ = std::move(queue);
    return *this;
}

Task& Task::on_connection(std::string connection) {
    on_connection_ = std::move(connection);
    return *this;
}

Task& Task::send_output_to(std::filesystem::path path) {
    // Truncates the file on each run; a later send or append call replaces this choice.
    output_ = OutputFile{std::move(path), false};
    return *this;
}

Task& Task::append_output_to(std::filesystem::path path) {
    output_ = OutputFile{std::move(path), true};
    return *this;
}

Task& Task::without_overlapping(std::chrono::seconds duration) {
    // The duration is also the overlap lock's length, and validate rejects zero or negative
    // values.
    overlap_lock_ = duration;
    return *this;
}

Task& Task::on_one_runner() {
    on_one_server_ = true;
    return *this;
}

Task& Task::repeat_every(std::uint8_t seconds) {
    // A zero interval would divide by zero in the listings and repeat without pause in a run.
    if (seconds == 0) return fail_definition("the repeat interval must be at least one second");
    repeat_seconds_ = seconds;
    return *this;
}

Task& Task::run_alone() {
    run_alone_ = true;
    return *this;
}

Task& Task::fail_definition(std::string problem) {
    // Keeps only the first problem, so a later failure can't hide the one found earlier.
    if (!definition_error_) definition_error_ = std::move(problem);
    return *this;
}

// The fields are joined with single spaces, for example "0 3 * * 1".
std::string Task::expression_text() const { return fmt::format("{}", fmt::join(expression_, " ")); }

std::string Task::identity() const {
    std::string bytes;
    append_part(bytes, expression_text());
    // The repeat goes in as one byte; repeat_every rejects 0, so a 0 byte can only mean no repeat.
    const char repeat = static_cast<char>(repeat_seconds_.value_or(0));
    append_part(bytes, std::string_view(&repeat, 1));
    // An absent name and an empty name hash the same.
    append_part(bytes, explicit_name_.value_or(std::string()));
    append_part(bytes, kind_word(kind_));
    // Only jobs add connection and queue, which validate rejects for other kinds. Callbacks add no
    // target, so two unnamed callbacks with the same expression share an identity, and validate
    // demands a name for coordinated ones.
    std::visit(Overloaded{
                   [](const CallbackKind&) {},
                   [&](const JobKind& job) {
                       append_part(bytes, job.name);
                       append_part(bytes, on_connection_.value_or(std::string()));
                       append_part(bytes, on_queue_.value_or(std::string()));
                   },
                   [&](const CommandKind& command) { append_part(bytes, command.name); },
                   [&](const ExecKind& exec) { append_part(bytes, exec.program.native()); },
                   [&](const ShellKind& shell) { append_part(bytes, shell.line); },
               },
               kind_);
    for (const std::string& arg : args_) append_part(bytes, arg);
    // The result is the prefix followed by the SHA-256 hex digest.
    return std::string(kIdentityPrefix) + sha256_hex_of(bytes);
}

std::optional<std::string> Task::validate(const console::Commands& commands) const {
    // A recorded builder problem is returned ahead of every other check.
    if (definition_error_) return definition_error_;
    const bool is_callback = std::holds_alternative<CallbackKind>(kind_);
    const bool is_job = std::holds_alternative<JobKind>(kind_);
    if (is_callback && is_coordinated() && explicit_name_.value_or(std::string()).empty()) {
        return "coordinated callbacks require a nonempty explicit name";
    }
    if (overlap_lock_ && overlap_lock_->count() <= 0) return "the overlap lock duration must be longer than zero";
    if ((is_callback || is_job || std::holds_alternative<ShellKind>(kind_)) && !args_.empty()) {
        return "`args` is only supported for application commands and external programs";
    }
    if (!is_job && (on_queue_ || on_connection_)) return "`on_queue` and `on_connection` are only supported for scheduled jobs";
    if ((is_callback || is_job) && output_) {
        return "output files are only supported for processes; callbacks and jobs use application logging";
    }
    if (const auto* command = std::get_if<CommandKind>(&kind_)) {
        if (commands.find(command->name) == nullptr) return fmt::format("application command `{}` isn't registered", command->name);
        // Runs after the registration lookup, so an unregistered scheduler command is reported as
        // unregistered.
        if (std::find(kSchedulerCommands.begin(), kSchedulerCommands.end(), command->name) != kSchedulerCommands.end()) {
            return "scheduler commands can't schedule themselves";
        }
    }
    // The expression is parsed last, so setting problems are reported before expression errors.
    auto parsed = expression::parse(expression_);
    if (!parsed) return parsed.error().message;
    return std::nullopt;
}

expression::CronSchedule Task::cron() const {
    auto parsed = expression::parse(expression_);
    // Callers must have passed validate first; an unparsable expression panics here.
    if (!parsed) halvern::panic("task expression was validated");
    return std::move(*parsed);
}

bool Task::is_due(clock::Instant at, const config::Config& config) const {
    // An empty list allows every environment.
    if (!environments_.empty()) {
        std::string_view current = config.app.environment.as_str();
        if (std::find(environments_.begin(), environments_.end(), current) == environments_.end()) return false;
    }
    auto parsed = expression::parse(expression_);
    // An expression that doesn't parse is treated as never due, rather than as an error.
    return parsed && parsed->matches(at);
}

halvern::task::Task<Result<bool>> Task::filters_pass(clock::Instant at) const {
    // Counted from the instant's epoch with no time zone applied.
    auto seconds = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
    // The double modulo keeps instants before the epoch in range: -60 s gives 86340 s, which is
    // minute 1439.
    auto minute_of_day = std::chrono::minutes(((seconds % 86400) + 86400) % 86400 / 60);
    for (const TimeWindow& window : windows_) {
        // A window whose start is after its end wraps past midnight: 1320 to 120 (22:00 to 02:00)
        // contains 1439 and 60. Both ends count as inside.
        bool inside = window.start <= window.end ? (window.start <= minute_of_day && minute_of_day <= window.end)
                                                 : (minute_of_day >= window.start || minute_of_day <= window.end);
        // Time windows are checked before any predicate is awaited; one failing window rejects the
        // run.
        if (inside != window.between) co_return false;
    }
    for (const Predicate& predicate : when_) {
        // Predicates are awaited one at a time in the order added; the first false when or true
        // skip stops the rest, and a predicate error is returned as an error.
        auto answer = co_await predicate();
        if (!answer) co_return std::unexpected(std::move(answer).error());
        if (!*answer) co_return false;
    }
    for (const Predicate& predicate : skip_) {
        auto answer = co_await predicate();
        if (!answer) co_return std::unexpected(std::move(answer).error());
        if (*answer) co_return false;
    }
    co_return true;
}

std::optional<clock::Instant> Task::next_due(clock::Instant at) const {
    expression::CronSchedule schedule = cron();
    // Second repeats apply only while the cron matches at; the next slot is the next multiple of n
    // seconds after the epoch, strictly after at.
    if (repeat_seconds_ && schedule.matches(at)) {
        const std::int64_t n = *repeat_seconds_;
        auto seconds = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
        // Floor division for either sign: n=15 and at=100 s give slot 7, that is 105 s, while
        // at=105 s moves on to 120 s; at=-1 s gives 0.
        auto slot = (seconds >= 0 ? seconds / n : (seconds - n + 1) / n) + 1;
        return clock::Instant(std::chrono::seconds(slot * n));
    }
    // Without a repeat, or outside a matching minute, the next cron match is used.
    return schedule.next_after(at);
}

TaskSummary Task::summary() const {
    // Only the process kinds have a target; callbacks and jobs get none.
    std::optional<std::string> target = std::visit(
        Overloaded{
            [](const CallbackKind&) { return std::optional<std::string>(); },
            [](const JobKind&) { return std::optional<std::string>(); },
            [](const CommandKind& command) { return std::optional<std::string>(command.name); },
            [](const ExecKind& exec) { return std::optional<std::string>(exec.program.string()); },
            [](const ShellKind& shell) { return std::optional<std::string>(shell.line); },
        },
        kind_);
    return TaskSummary{name_, std::move(target), args_, expression_text()};
}

std::optional<std::string> Task::command_line() const {
    std::string line;
    if (const auto* command = std::get_if<CommandKind>(&kind_)) {
        // Commands are shown as "app <name>", not as the real executable path.
        line = fmt::format("app {}", command->name);
    } else if (const auto* exec = std::get_if<ExecKind>(&kind_)) {
        line = exec->program.string();
    } else if (const auto* shell = std::get_if<ShellKind>(&kind_)) {
        // Shell lines are shown as written and without args, which validate rejects for shells
        // anyway.
        return shell->line;
    } else {
        return std::nullopt;
    }
    // Each arg is single-quoted so the line can be pasted into a shell.
    for (const std::string& arg : args_) line += " " + single_quoted(arg);
    return line;
}

Result<std::optional<cache::lock::CacheLock>> Task::overlap_lock(const std::optional<std::string>& store) const {
    // With no overlap lock configured, the result is success holding no lock.
    if (!overlap_lock_) return std::optional<cache::lock::CacheLock>();
    auto repository = cache_store(store);
    if (!repository) return std::unexpected(std::move(repository).error());
    // The key is the identity plus ":overlap", and the lock is given the configured duration.
    return std::optional<cache::lock::CacheLock>(repository->lock(identity() + ":overlap", *overlap_lock_));
}

halvern::task::Task<Result<bool>> Task::claim_one_server_run(clock::Instant at, std::optional<std::string> store) const {
    auto repository = cache_store(store);
    if (!repository) co_return std::unexpected(std::move(repository).error());
    auto seconds = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
    // Floors to the minute for negative times too (-1 s is minute -1), so every runner at the same
    // minute builds the same key.
    auto minute = seconds >= 0 ? seconds / 60 : (seconds - 59) / 60;
    // The claim lasts an hour, well past the minute it guards.
    cache::lock::CacheLock claim = repository->lock(fmt::format("{}:{}", identity(), minute), std::chrono::seconds(3600));
    // The awaited result says whether this runner won the claim for that minute.
    co_return co_await claim.acquire();
}

Result<cache::repository::Repository> cache_store(const std::optional<std::string>& store) {
    // A named store when one is given, else the default store.
    if (store) return cache::store_named(*store);
    return cache::default_store();
}

}  // namespace halvern::schedule::task
