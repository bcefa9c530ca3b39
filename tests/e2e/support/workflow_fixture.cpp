// The framework with two workflows, each step of which appends a line to WORKFLOW_FIXTURE_STEPS.
// `fixture.greeting`: a step, a sleep whose time has passed (so the run parks and its next
// advance is queued), its inbox's first message, and a last step. `workflows:drive NAME` starts a
// run for NAME, sends "hello" to its inbox, works the queue with `queue:work`'s own loop until it
// is empty, and prints the run's status, output and journal; on the memory store (it lives in the
// process) the worker runs where the run was started.
// `fixture.tally`, for the fault tests of the database store with worker processes of their own:
// the step "first", the attribute label=LABEL, the step "second", its inbox's first message and
// the step "last", each step's line being "NAME RUN_ID"; with WORKFLOW_FIXTURE_HOLD=second its
// second step, once its line is written, waits an hour (for a test to kill the worker mid-step).
// `workflows:start COUNT [--send MESSAGE [--once-waiting]]` starts COUNT runs labelled 1 to COUNT,
// printing "started RUN_ID" for each, then sends MESSAGE to each run's inbox (with --once-waiting
// each once its run has parked there) and prints "sent COUNT".

#include <halvern/clock/now.hpp>
#include <halvern/config/database.hpp>
#include <halvern/config/section.hpp>
#include <halvern/console/command.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/context/context.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/queue/commands/work.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/workflow/manager.hpp>
#include <halvern/workflow/registration.hpp>
#include <halvern/workflow/resume.hpp>
#include <halvern/workflow/start.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace workflow_fixture {

namespace console = halvern::console;
namespace workflow = halvern::workflow;
using halvern::Result;
using halvern::task::Task;

void append_step(const std::string& line) {
    const char* file = std::getenv("WORKFLOW_FIXTURE_STEPS");
    if (file == nullptr) return;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

struct Greeting {
    using Input = std::string;
    static workflow::run::Body body(std::string name, std::shared_ptr<workflow::run::Run> run) {
        auto greeting = run->step("greet", [name]() -> Task<Result<std::string>> {
            append_step("greet " + name);
            co_return "hi " + name;
        });
        auto greeted = co_await std::move(greeting);
        if (!greeted) co_return std::unexpected(greeted.error());
        auto pausing = run->sleep_until("pause", run->created_at());
        auto paused = co_await std::move(pausing);
        if (!paused) co_return std::unexpected(paused.error());
        auto reading = run->inbox<std::string>("reply");
        auto reply = co_await std::move(reading);
        if (!reply) co_return std::unexpected(reply.error());
        auto thanking = run->step("thank", [reply = **reply]() -> Task<Result<std::string>> {
            append_step("thank " + reply);
            co_return "thanks for " + reply;
        });
        auto thanked = co_await std::move(thanking);
        if (!thanked) co_return std::unexpected(thanked.error());
        co_return halvern::json::Value(*greeted + ", " + *thanked);
    }
};

struct Tally {
    using Input = std::string;
    static workflow::run::Body body(std::string label, std::shared_ptr<workflow::run::Run> run) {
        const std::string id = run->id().to_string();
        auto firsting = run->step("first", [id]() -> Task<Result<int>> {
            append_step("first " + id);
            co_return 1;
        });
        auto first = co_await std::move(firsting);
        if (!first) co_return std::unexpected(first.error());
        run->set_attribute("label", label);
        auto seconding = run->step("second", [id]() -> Task<Result<int>> {
            append_step("second " + id);
            const char* hold = std::getenv("WORKFLOW_FIXTURE_HOLD");
            if (hold != nullptr && std::string_view(hold) == "second") co_await halvern::task::sleep_for(std::chrono::hours(1));
            co_return 2;
        });
        auto second = co_await std::move(seconding);
        if (!second) co_return std::unexpected(second.error());
        auto reading = run->inbox<std::string>("go");
        auto message = co_await std::move(reading);
        if (!message) co_return std::unexpected(message.error());
        auto lasting = run->step("last", [id]() -> Task<Result<int>> {
            append_step("last " + id);
            co_return 3;
        });
        auto last = co_await std::move(lasting);
        if (!last) co_return std::unexpected(last.error());
        co_return halvern::json::Value(label + " " + **message);
    }
};

struct drive {
    std::string name;
    static console::parser::Command definition() {
        return std::move(console::parser::Command("workflows:drive")
                             .about("Start a greeting and work the queue until it is empty")
                             .arg(console::parser::Arg("name").value_name("NAME").required(true)));
    }
    static std::expected<drive, console::parser::ParseError> from_matches(const console::parser::Matches& matches) {
        return drive{std::string(*matches.get_one("name"))};
    }
    static std::string_view type_name() { return "workflow_fixture::drive"; }
    Task<Result<void>> handle(console::Console& console) {
        auto starting = workflow::start<Greeting>(name);
        Result<workflow::Started> started = co_await std::move(starting);
        if (!started) co_return std::unexpected(std::move(started).error());
        auto sending = workflow::send(started->id, halvern::json::Value("hello"));
        Result<workflow::Resumed> sent = co_await std::move(sending);
        if (!sent) co_return std::unexpected(std::move(sent).error());
        const halvern::context::Context context = halvern::context::Context::expect_current("workflows:drive");
        halvern::queue::commands::Work work;
        work.stop_when_empty = true;
        auto working = work.run(halvern::queue::QueueManager::from_services(context.services()), console);
        auto worked = co_await std::move(working);
        if (!worked) co_return std::unexpected(std::move(worked).error());
        auto store = workflow::Manager::of(context.services())->store();
        if (!store) co_return std::unexpected(std::move(store).error());
        auto loading = (*store)->load(started->id);
        auto run = co_await std::move(loading);
        if (!run || !*run) co_return std::unexpected(halvern::error::Error::msg("the run is gone"));
        console.line(fmt::format("status {}", workflow::to_text((*run)->status)));
        console.line(fmt::format("output {}", (*run)->output.value_or("(none)")));
        auto listing = (*store)->entries(started->id);
        auto entries = co_await std::move(listing);
        if (!entries || !*entries) co_return std::unexpected(halvern::error::Error::msg("the journal is gone"));
        for (const workflow::run::Entry& entry : **entries) {
            console.line(fmt::format("entry {} {} {} tries {}", workflow::run::to_text(entry.kind), entry.name,
                                     workflow::run::to_text(entry.status), entry.tries));
        }
        co_return Result<void>{};
    }
};

struct start {
    std::int64_t count = 0;
    std::optional<std::string> send;
    bool once_waiting = false;
    static console::parser::Command definition() {
        return std::move(
            console::parser::Command("workflows:start")
                .about("Start tally runs and send each a message")
                .arg(console::parser::Arg("count").value_name("COUNT").required(true).integer(
                    console::parser::IntegerRange{1, 100'000}))
                .arg(console::parser::Arg("send").long_name("send").value_name("MESSAGE"))
                .arg(console::parser::flag("once_waiting").long_name("once-waiting")));
    }
    static std::expected<start, console::parser::ParseError> from_matches(const console::parser::Matches& matches) {
        return start{*matches.get_integer("count"), matches.get_one("send"), matches.get_flag("once_waiting")};
    }
    static std::string_view type_name() { return "workflow_fixture::start"; }
    Task<Result<void>> handle(console::Console& console) {
        std::vector<workflow::RunId> ids;
        for (std::int64_t label = 1; label <= count; ++label) {
            auto starting = workflow::start<Tally>(std::to_string(label));
            Result<workflow::Started> started = co_await std::move(starting);
            if (!started) co_return std::unexpected(std::move(started).error());
            console.line(fmt::format("started {}", started->id.to_string()));
            ids.push_back(started->id);
        }
        if (!send) co_return Result<void>{};
        const halvern::context::Context context = halvern::context::Context::expect_current("workflows:start");
        auto store = workflow::Manager::of(context.services())->store();
        if (!store) co_return std::unexpected(std::move(store).error());
        for (const workflow::RunId& id : ids) {
            // Each message waits for its run to park at the inbox, so that it wakes the run
            // rather than arriving while an advance holds it.
            while (once_waiting) {
                auto loading = (*store)->load(id);
                auto run = co_await std::move(loading);
                if (!run) co_return std::unexpected(std::move(run).error());
                if (!*run || workflow::is_finished((*run)->status)) {
                    co_return std::unexpected(halvern::error::Error::msg(
                        fmt::format("the run {} ended before it waited for its message", id.to_string())));
                }
                if ((*run)->status == workflow::Status::waiting) break;
                co_await halvern::task::sleep_for(std::chrono::milliseconds(20));
            }
            auto sending = workflow::send(id, halvern::json::Value(*send));
            Result<workflow::Resumed> sent = co_await std::move(sending);
            if (!sent) co_return std::unexpected(std::move(sent).error());
        }
        console.line(fmt::format("sent {}", ids.size()));
        co_return Result<void>{};
    }
};

// The journal's connection: a SQLite file below storage/app, named by DB_CONNECTION=sqlite.
halvern::config::database::Database database_section(halvern::config::env::Reading& env) {
    return halvern::config::database::Database::from_env(env)
        .connection("sqlite", halvern::config::database::Connection::url("sqlite://storage/app/database.sqlite?mode=rwc"))
        .read_connection(env);
}

}  // namespace workflow_fixture

HALVERN_WORKFLOW("fixture.greeting", workflow_fixture::Greeting)
HALVERN_WORKFLOW("fixture.tally", workflow_fixture::Tally)
HALVERN_COMMAND(workflow_fixture::drive)
HALVERN_COMMAND(workflow_fixture::start)
HALVERN_CONFIG_SECTION("app", halvern::config::database::Database, &workflow_fixture::database_section)

int main(int argc, char** argv) {
    return halvern::foundation::main(halvern::foundation::ApplicationBuilder::configure(), argc, argv);
}
