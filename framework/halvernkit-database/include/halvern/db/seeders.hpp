#pragma once

#include <halvern/error/error.hpp>
#include <halvern/registry.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::db::seeders {

/// One declared seeder, submitted before `main` by `HALVERN_SEEDER` or `HALVERN_DEFAULT_SEEDER`.
struct SeederEntry {
    std::string_view package;
    std::string_view name;
    /// The seeder function's full path (`app::seeders::database`), for problem messages.
    std::string (*type_path)();
    /// Starts the seeder, through `run` under its name.
    task::Task<Result<void>> (*run)();
    bool is_default = false;
};

/// The start-up registry of declared seeders, read when the application is built.
HALVERN_DECLARE_REGISTRY(SeederEntry, seeder_registry)

/// The seeders of the collected packages, by name. Built once at application build, then read-only.
class Seeders {
public:
    /// Collects `package`'s declarations from the registry, once per package; a name declared
    /// twice keeps the later entry (by type path) and records a problem.
    void discover(std::string_view package);
    void discover_from(std::string_view package, std::vector<SeederEntry> entries);

    /// The first collection problem, else the problem of more than one default seeder.
    [[nodiscard]] std::optional<std::string> check() const;

    /// The seeder named exactly `name`, or the default seeder without a name; else `missing`.
    [[nodiscard]] Result<SeederEntry> find(const std::optional<std::string>& name) const;
    /// The error of a failed `find`.
    [[nodiscard]] error::Error missing(const std::optional<std::string>& name) const;

    [[nodiscard]] const std::map<std::string, SeederEntry, std::less<>>& seeders() const noexcept { return seeders_; }

private:
    std::vector<std::string> problems_;
    std::set<std::string, std::less<>> packages_;
    std::map<std::string, SeederEntry, std::less<>> seeders_;
};

/// One finished seeder. `message` is only set for the seeding run's first failure.
struct Report {
    std::string name;
    std::chrono::nanoseconds elapsed{};
    bool failed = false;
    std::optional<std::string> message;
};

/// An unbounded channel of reports: sending never waits. Any thread; one receiver.
class ReportChannel {
public:
    ReportChannel();
    ~ReportChannel();
    ReportChannel(const ReportChannel&) = delete;
    ReportChannel& operator=(const ReportChannel&) = delete;

    /// Queues `report`; dropped once the channel is closed.
    void send(Report report);
    /// Ends the channel: `recv` gives what is queued, then nothing.
    void close();
    /// The next report, waiting for one; nothing once the channel is closed and empty.
    task::Task<std::optional<Report>> recv();
    /// The next queued report without waiting.
    [[nodiscard]] std::optional<Report> try_recv();

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The state shared by the seeders of one seeding run, installed as a task-local value.
class SeedingRun {
public:
    SeedingRun(std::set<std::string> ran, std::shared_ptr<ReportChannel> reports);

    /// Records `name` as run; false when it already was.
    bool mark_ran(const std::string& name);
    /// Whether this is the run's first failure (true once per run).
    bool first_failure() noexcept { return !failure_reported_.exchange(true); }
    [[nodiscard]] const std::shared_ptr<ReportChannel>& reports() const noexcept { return reports_; }
    /// Takes the names out, leaving the set empty.
    std::set<std::string> take_ran();

private:
    std::mutex mutex_;
    std::set<std::string> ran_;  // guarded by mutex_, held only for an insert or the take
    std::shared_ptr<ReportChannel> reports_;
    std::atomic<bool> failure_reported_{false};
};

/// Runs `seeding` inside a new seeding run that starts with `ran` and reports to `reports` (closed
/// when the seeding ends). Gives every name that ran, the given ones included, or its error.
task::Task<Result<std::set<std::string>>> run_seeding(task::Task<Result<void>> seeding, std::set<std::string> ran,
                                                      std::shared_ptr<ReportChannel> reports);

/// Every seeder's body goes through here. Outside a seeding run it just runs `body`. Inside one a
/// name runs at most once, its outcome and time are reported, and the run's first failure gets
/// the context "seeder `{}` failed".
task::Task<Result<void>> run(std::string name, task::Task<Result<void>> body);

namespace detail {
/// `tag_path` with its last "::" segment replaced by `name`: the seeder function's full path.
std::string seeder_path(std::string_view tag_path, std::string_view name);
}  // namespace detail

}  // namespace halvern::db::seeders

#define HALVERN_DETAIL_SEEDER(package, fn, is_default)                                                         \
    struct fn##_halvern_seeder_tag;                                                                             \
    ::halvern::task::Task<::halvern::Result<void>> fn##_halvern_seeder_body();                                  \
    ::halvern::task::Task<::halvern::Result<void>> fn() {                                                                                                       \
        return ::halvern::db::seeders::run(#fn, fn##_halvern_seeder_body());                                    \
    }                                                                                                           \
    HALVERN_SUBMIT(::halvern::db::seeders::seeder_registry,                                                     \
                   ::halvern::db::seeders::SeederEntry{                                                         \
                       package, #fn,                                                                            \
                       [] {                                                                                     \
                           return ::halvern::db::seeders::detail::seeder_path(                                  \
                               ::halvern::type_name<fn##_halvern_seeder_tag>(), #fn);                           \
                       },                                                                                       \
                       [] { return fn(); }, is_default})                                                        \
    ::halvern::task::Task<::halvern::Result<void>> fn##_halvern_seeder_body()

/// Declares the seeder `fn` of the application ("app"), followed by its body:
///   `HALVERN_SEEDER(users) { ...; co_return halvern::Result<void>{}; }`
/// Calling `fn()` (also from another seeder) runs the body through `halvern::db::seeders::run`.
#define HALVERN_SEEDER(fn) HALVERN_DETAIL_SEEDER("app", fn, false)
/// As `HALVERN_SEEDER`, for the default seeder.
#define HALVERN_DEFAULT_SEEDER(fn) HALVERN_DETAIL_SEEDER("app", fn, true)
/// As `HALVERN_SEEDER`, in the named package.
#define HALVERN_SEEDER_IN(package, fn, is_default) HALVERN_DETAIL_SEEDER(package, fn, is_default)
