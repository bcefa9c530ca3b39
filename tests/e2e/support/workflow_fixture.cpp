// The framework with one workflow, `fixture.greeting`: a step, a sleep whose time has passed (so
// the run parks and its next advance is queued), its inbox's first message, and a last step. Each
// step appends a line to WORKFLOW_FIXTURE_STEPS. `workflows:drive NAME` starts a run for NAME on
// the memory store, sends "hello" to its inbox, works the queue with `queue:work`'s own loop
// until it is empty, and prints the run's status, output and journal. The memory store lives in
// the process, so the worker runs where the run was started.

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
#include <halvern/workflow/manager.hpp>
#include <halvern/workflow/registration.hpp>
#include <halvern/workflow/resume.hpp>
#include <halvern/workflow/start.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <string>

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

// The journal's connection: a SQLite file below storage/app, named by DB_CONNECTION=sqlite.
halvern::config::database::Database database_section(halvern::config::env::Reading& env) {
    return halvern::config::database::Database::from_env(env)
        .connection("sqlite", halvern::config::database::Connection::url("sqlite://storage/app/database.sqlite?mode=rwc"))
        .read_connection(env);
}

}  // namespace workflow_fixture

HALVERN_WORKFLOW("fixture.greeting", workflow_fixture::Greeting)
HALVERN_COMMAND(workflow_fixture::drive)
HALVERN_CONFIG_SECTION("app", halvern::config::database::Database, &workflow_fixture::database_section)

int main(int argc, char** argv) {
    return halvern::foundation::main(halvern::foundation::ApplicationBuilder::configure(), argc, argv);
}
