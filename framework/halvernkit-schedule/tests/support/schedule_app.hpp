#pragma once

// The application the scheduler's tests run in: a memory cache store by default, the event
// dispatcher with listeners that record the scheduler's events, the process fake, a command set
// with the commands the tasks name, and a runner that answers in-process commands by name.

#include <halvern/config/config.hpp>
#include <halvern/console/runner.hpp>
#include <halvern/schedule/events.hpp>
#include <halvern/schedule/process_fake.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/testkit/app.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvern::schedule::fakes {

/// The scheduler's events as they were dispatched: "starting x", "finished x", "failed x",
/// "skipped x".
class EventLog {
public:
    void add(std::string entry);
    [[nodiscard]] std::vector<std::string> entries() const;
    /// The events of this name make their listener fail.
    void fail_on(std::string kind);
    [[nodiscard]] bool fails(const std::string& kind) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
    std::vector<std::string> failing_;
};

struct ScheduleApp {
    testkit::App app;
    std::shared_ptr<EventLog> events;

    [[nodiscard]] fake::ProcessFake& processes() const;
    /// Exit codes of in-process commands by name (0 for any other).
    std::shared_ptr<std::map<std::string, int>> command_codes = std::make_shared<std::map<std::string, int>>();
};

/// An application of `config` (its cache section decides the store) whose command set holds
/// `inspire` and `report`.
[[nodiscard]] ScheduleApp schedule_app(config::Config config = {});

/// Fills the current context's runner cell with one that answers from `codes`.
void install_runner(std::shared_ptr<std::map<std::string, int>> codes);

}  // namespace halvern::schedule::fakes
