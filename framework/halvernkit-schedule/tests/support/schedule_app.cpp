/*
 * Builds the test application the schedule tests share: a process fake, broadcast fakes, a hooked
 * event dispatch and a command set with two do-nothing commands, inspire and report. It then
 * inserts an event dispatcher whose listeners write each scheduled-task event as its kind and task
 * name into a shared EventLog, failing when the log says so, and a cache manager built from the
 * app's config and services. install_runner puts a console runner in the current context so
 * in-process commands print two lines and exit with a code from a shared map.
 */
#include "support/schedule_app.hpp"

#include <halvern/broadcast/fake.hpp>
#include <halvern/cache/cache_manager.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/context/context.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/event/dispatcher.hpp>

#include <algorithm>

namespace halvern::schedule::fakes {
namespace {

// A command the tasks can name; it is never run through the command set.
template <int Kind>
struct NamedCommand {
    // Kind chooses the name: 0 gives inspire and any other value report; matches are ignored and
    // handling does nothing.
    static console::parser::Command definition() { return console::parser::Command(Kind == 0 ? "inspire" : "report"); }
    static std::expected<NamedCommand, console::parser::ParseError> from_matches(const console::parser::Matches&) {
        return NamedCommand{};
    }
    halvern::task::Task<void> handle(console::Console&) const { co_return; }
};

template <class E>
void record_events(event::Dispatcher& dispatcher, std::shared_ptr<EventLog> log, std::string kind,
                   std::string (*name_of)(const E&)) {
    // The entry is logged before the failure check, so a failing listener still shows in the log.
    dispatcher.listen([log, kind, name_of](std::shared_ptr<const E> event) -> halvern::task::Task<Result<>> {
        log->add(kind + " " + name_of(*event));
        if (log->fails(kind)) co_return std::unexpected(error::Error::msg(kind + " listener failed"));
        co_return Result<>{};
    });
}

// Starting and skipped events carry the task summary; finished and failed events carry it inside
// their outcome.
std::string summary_name(const events::ScheduledTaskStarting& event) { return event.task.name; }
std::string skipped_name(const events::ScheduledTaskSkipped& event) { return event.task.name; }
std::string finished_name(const events::ScheduledTaskFinished& event) { return event.outcome.summary.name; }
std::string failed_name(const events::ScheduledTaskFailed& event) { return event.outcome.summary.name; }

}  // namespace

// Every EventLog member locks mutex_, so listeners and the test can use the log from different
// threads.
void EventLog::add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

// Returns a copy, a snapshot that stays valid after the lock drops.
std::vector<std::string> EventLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void EventLog::fail_on(std::string kind) {
    std::lock_guard lock(mutex_);
    failing_.push_back(std::move(kind));
}

// A kind added twice by fail_on behaves like one.
bool EventLog::fails(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    return std::find(failing_.begin(), failing_.end(), kind) != failing_.end();
}

// Dereferences the process fake schedule_app inserted without checking that it is there.
fake::ProcessFake& ScheduleApp::processes() const { return *app.state()->find_builtin<fake::ProcessFake>(); }

ScheduleApp schedule_app(config::Config config) {
    auto log = std::make_shared<EventLog>();
    testkit::AppParts parts{.config = std::move(config)};
    parts.builtins.insert(std::make_shared<broadcast::fake::BroadcastFakes>());
    parts.builtins.insert(std::make_shared<event::Dispatch>(event::Dispatch{&event::dispatch_hooked}));
    parts.builtins.insert(std::make_shared<fake::ProcessFake>());
    auto commands = std::make_shared<console::Commands>();
    commands->register_command<NamedCommand<0>>().register_command<NamedCommand<1>>();
    parts.builtins.insert(commands);
    // The app is built first because the cache manager below needs its config and services.
    ScheduleApp made{testkit::App(std::move(parts)), log};
    // Listeners go onto a local dispatcher, which is then moved into the app in one piece.
    event::Dispatcher dispatcher;
    record_events<events::ScheduledTaskStarting>(dispatcher, log, "starting", &summary_name);
    record_events<events::ScheduledTaskFinished>(dispatcher, log, "finished", &finished_name);
    record_events<events::ScheduledTaskFailed>(dispatcher, log, "failed", &failed_name);
    record_events<events::ScheduledTaskSkipped>(dispatcher, log, "skipped", &skipped_name);
    made.app.insert(std::make_shared<event::Dispatcher>(std::move(dispatcher)));
    made.app.insert(std::make_shared<cache::CacheManager>(made.app.config().cache, cache::drivers::CacheDrivers{},
                                                          made.app.services().handle()));
    return made;
}

void install_runner(std::shared_ptr<std::map<std::string, int>> codes) {
    // The runner is stored in the current context's RunnerCell, so this must be called from inside
    // a running app task.
    auto runner = std::make_shared<const console::Runner>(
        [codes](std::vector<std::string> line, console::Console& console) -> halvern::task::Task<console::ExitCode> {
            // "--no-interaction", the command's name, its arguments.
            std::string name = line.size() > 1 ? line[1] : std::string();
            // One line on each stream lets output-file tests see standard output and standard
            // error together.
            console.line(name + " wrote this");
            console.error(name + " complained");
            auto found = codes->find(name);
            // Names missing from the map exit with 0.
            co_return static_cast<console::ExitCode>(found == codes->end() ? 0 : found->second);
        });
    (void)context::Context::expect_current("the scheduler's tests").local<console::RunnerCell>()->fill(std::move(runner));
}

}  // namespace halvern::schedule::fakes
