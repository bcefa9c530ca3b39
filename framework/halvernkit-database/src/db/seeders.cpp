/*
 * Collects the seeders registered for packages into a map keyed by seeder name, and looks one up
 * by name or picks the default. Definitions that share a name are recorded as problems. A seeding
 * run travels as a task-local: run_seeding binds a SeedingRun for the length of the seeding task.
 * Each `run` inside that task asks the run whether its seeder already ran, times the body, and
 * sends a Report through a ReportChannel. The channel is a mutex-guarded queue paired with a
 * Notify, and run_seeding closes it when the seeding task ends, however it ends.
 */
#include <halvern/db/seeders.hpp>

#include <halvern/task/locals.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/spawn.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <deque>

namespace halvern::db::seeders {

namespace {

// The seeding run that `run` finds on its task.
const task::TaskLocal<SeedingRun> kSeedingRun;

}  // namespace

// Keeps registry order while filtering, so discover_from gets this package's entries as they were
// registered.
void Seeders::discover(std::string_view package) {
    std::vector<SeederEntry> entries;
    for (const SeederEntry& entry : seeder_registry().items()) {
        if (entry.package == package) entries.push_back(entry);
    }
    discover_from(package, std::move(entries));
}

void Seeders::discover_from(std::string_view package, std::vector<SeederEntry> entries) {
    // A package already discovered adds nothing the second time, so repeated calls record no false
    // duplicates.
    if (!packages_.emplace(package).second) return;
    std::vector<std::pair<std::string, SeederEntry>> sorted;
    for (SeederEntry& entry : entries) sorted.emplace_back(entry.type_path(), entry);
    // Sorting by type path makes a name clash resolve the same way on every run: the entry with
    // the greater path wins, and stable_sort keeps registry order among equal paths.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [path, entry] : sorted) {
        auto [slot, inserted] = seeders_.try_emplace(std::string(entry.name), entry);
        if (inserted) continue;
        // The clash is recorded and the later entry replaces the slot; e.g. `a::seed` then
        // `b::seed`, both named `seed`, leaves `b::seed` and one problem.
        problems_.push_back(
            fmt::format("seeder `{}` is defined by both `{}` and `{}`", entry.name, slot->second.type_path(), path));
        slot->second = entry;
    }
}

std::optional<std::string> Seeders::check() const {
    // Only the first recorded clash is reported, and the default count is checked only when there
    // are no clashes.
    if (!problems_.empty()) return problems_.front();
    std::vector<std::string> defaults;
    for (const auto& [name, entry] : seeders_) {
        if (entry.is_default) defaults.push_back(fmt::format("`{}`", entry.type_path()));
    }
    // No default at all passes here; find reports that case when a default is asked for.
    if (defaults.size() > 1) {
        return fmt::format("only one seeder may be `HALVERN_DEFAULT_SEEDER`, but {} are", fmt::join(defaults, " and "));
    }
    return std::nullopt;
}

Result<SeederEntry> Seeders::find(const std::optional<std::string>& name) const {
    if (name) {
        if (auto found = seeders_.find(*name); found != seeders_.end()) return found->second;
    } else {
        // The first default in key order wins, which is only unambiguous once check() has passed.
        for (const auto& [key, entry] : seeders_) {
            if (entry.is_default) return entry;
        }
    }
    return std::unexpected(missing(name));
}

error::Error Seeders::missing(const std::optional<std::string>& name) const {
    if (seeders_.empty()) return error::Error::msg("there are no seeders; mark an async function with `HALVERN_SEEDER`");
    // An unknown name lists every defined name in key order, so a typo is easy to spot.
    if (name) {
        std::vector<std::string_view> names;
        for (const auto& [key, entry] : seeders_) names.push_back(key);
        return error::Error::msg(fmt::format("seeder `{}` isn't defined; the seeders are {}", *name, fmt::join(names, ", ")));
    }
    return error::Error::msg("there's no default seeder; mark one with `HALVERN_DEFAULT_SEEDER`");
}

struct ReportChannel::State {
    std::mutex mutex;
    std::deque<Report> queue;  // guarded by mutex
    bool closed = false;       // guarded by mutex
    task::Notify ready;
};

ReportChannel::ReportChannel() : state_(std::make_unique<State>()) {}
ReportChannel::~ReportChannel() = default;

void ReportChannel::send(Report report) {
    {
        std::lock_guard lock(state_->mutex);
        // A report sent after close is dropped without error.
        if (state_->closed) return;
        state_->queue.push_back(std::move(report));
    }
    state_->ready.notify_one();
}

void ReportChannel::close() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    // Wakes a waiting receiver so it can observe `closed` and finish.
    state_->ready.notify_one();
}

std::optional<Report> ReportChannel::try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    Report report = std::move(state_->queue.front());
    state_->queue.pop_front();
    return report;
}

// Queued reports are drained before `closed` is looked at, so every report sent before close still
// arrives; nullopt means closed and empty.
task::Task<std::optional<Report>> ReportChannel::recv() {
    while (true) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->queue.empty()) {
                Report report = std::move(state_->queue.front());
                state_->queue.pop_front();
                co_return report;
            }
            if (state_->closed) co_return std::nullopt;
        }
        // The lock is released before waiting, and the loop checks the queue again after each
        // wake.
        co_await state_->ready.notified();
    }
}

SeedingRun::SeedingRun(std::set<std::string> ran, std::shared_ptr<ReportChannel> reports)
    : ran_(std::move(ran)), reports_(std::move(reports)) {}

bool SeedingRun::mark_ran(const std::string& name) {
    std::lock_guard lock(mutex_);
    // True only the first time a name is marked; `run` relies on this to skip repeats.
    return ran_.insert(name).second;
}

std::set<std::string> SeedingRun::take_ran() {
    std::lock_guard lock(mutex_);
    // Hands back the names and leaves the run's set empty.
    return std::exchange(ran_, {});
}

task::Task<Result<std::set<std::string>>> run_seeding(task::Task<Result<void>> seeding, std::set<std::string> ran,
                                                      std::shared_ptr<ReportChannel> reports) {
    // Names already in `ran` count as done, so their seeders are skipped in this run.
    auto seeding_run = std::make_shared<SeedingRun>(std::move(ran), reports);
    // Closed here rather than when the run is dropped: a task a seeder spawned may keep a copy of
    // the locals, and the printer must not wait for it.
    struct CloseOnExit {
        std::shared_ptr<ReportChannel> reports;
        ~CloseOnExit() {
            if (reports) reports->close();
        }
    } close_on_exit{std::move(reports)};
    auto result = co_await task::scope(kSeedingRun.with(seeding_run), std::move(seeding));
    // On failure the set of names that ran is discarded along with the result.
    if (!result) co_return std::unexpected(std::move(result).error());
    co_return seeding_run->take_ran();
}

task::Task<Result<void>> run(std::string name, task::Task<Result<void>> body) {
    std::shared_ptr<SeedingRun> seeding_run = kSeedingRun.get_shared();
    // Outside a seeding run the body simply runs, with no dedup, timing or report.
    if (!seeding_run) co_return co_await std::move(body);
    // A seeder already run in this run succeeds without running its body again.
    if (!seeding_run->mark_ran(name)) co_return Result<void>{};
    const auto start = std::chrono::steady_clock::now();
    Result<void> result = co_await std::move(body);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The error chain and the "seeder failed" context are added only when first_failure() answers
    // true; any other failure passes through as the body returned it.
    const bool first_failure = !result && seeding_run->first_failure();
    if (const auto& reports = seeding_run->reports()) {
        std::optional<std::string> message;
        if (first_failure) message = result.error().to_chain_string();
        // A report is sent for every seeder that ran, failed or not, with its elapsed time in
        // nanoseconds.
        reports->send(Report{name, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), !result, std::move(message)});
    }
    if (first_failure) co_return std::unexpected(std::move(result).error().context(fmt::format("seeder `{}` failed", name)));
    co_return result;
}

namespace detail {

// Replaces the last `::` segment of tag_path with name; e.g. "app::seeders::Tag" and "users" give
// "app::seeders::users", and a path without `::` gives just "users".
std::string seeder_path(std::string_view tag_path, std::string_view name) {
    auto last = tag_path.rfind("::");
    if (last == std::string_view::npos) return std::string(name);
    return fmt::format("{}::{}", tag_path.substr(0, last), name);
}

}  // namespace detail

}  // namespace halvern::db::seeders
