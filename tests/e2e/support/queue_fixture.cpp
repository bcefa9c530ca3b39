// The framework with the jobs the queue's fault tests run in real worker processes on one SQLite
// file, and `jobs:push KIND COUNT [WHERE] [MS]`, which queues COUNT of them in one statement:
//   t.sleep.v1   sleeps MS milliseconds on its first attempt (1 try)
//   t.sleeps.v1  the same with 2 tries
//   t.slow.v1    sleeps MS milliseconds under a timeout of 1 second (2 tries); its failed hook
//                sleeps as long
//   t.count.v1   appends its number to the file QUEUE_FIXTURE_COUNTS (1 try)
//   t.panic.v1   panics in WHERE: "decode", "handler", "middleware", "failed" (its failed hook,
//                after failing) or "listener" (a `JobProcessed` listener); 2 tries
// `jobs:chain` queues a chain of two `t.panic.v1` jobs whose second fails for good, with a catch
// callback that appends "caught" to QUEUE_FIXTURE_COUNTS; `jobs:debounce COUNT` dispatches one
// debounced job (10 s window, 20 s at most) COUNT times, which appends "debounced".

#include <halvern/config/database.hpp>
#include <halvern/config/section.hpp>
#include <halvern/console/command.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/context/values.hpp>
#include <halvern/event/dispatcher.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/panic.hpp>
#include <halvern/queue/chain_dispatch.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/dispatch.hpp>
#include <halvern/queue/events.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/queue/payload.hpp>
#include <halvern/task/sleep.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <string>
#include <vector>

namespace queue_fixture {

namespace console = halvern::console;
namespace queue = halvern::queue;
using halvern::Result;
using halvern::task::Task;

// Appends one line to the file named by QUEUE_FIXTURE_COUNTS, which the tests read to see what
// ran. When the variable is unset or the file cannot be opened it does nothing, and the result of
// the write is ignored.
void append_count(const std::string& line) {
    const char* file = std::getenv("QUEUE_FIXTURE_COUNTS");
    if (file == nullptr) return;
    // O_APPEND puts each write at the file's current end, so lines from several worker processes
    // land one after another; the file is created with mode 0600 when missing.
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// Sleep keeps the default options and sleeps only when attempt->number() is 1, so any later
// attempt returns at once.
struct Sleep {
    static constexpr std::string_view job_name = "t.sleep.v1";
    std::int64_t ms = 0;
    static constexpr std::string_view json_name = "Sleep";
    static constexpr auto json_fields() { return std::tuple{halvern::json::field("ms", &Sleep::ms)}; }
    static queue::job::JobOptions options() { return queue::job::JobOptions::make(); }
    static Task<Result<>> handle(Sleep job, std::shared_ptr<queue::attempt::Attempt> attempt) {
        if (attempt->number() == 1) co_await halvern::task::sleep_for(std::chrono::milliseconds(job.ms));
        co_return Result<>{};
    }
};

struct Sleeps {
    static constexpr std::string_view job_name = "t.sleeps.v1";
    std::int64_t ms = 0;
    static constexpr std::string_view json_name = "Sleeps";
    static constexpr auto json_fields() { return std::tuple{halvern::json::field("ms", &Sleeps::ms)}; }
    static queue::job::JobOptions options() { return queue::job::JobOptions::make().tries(2); }
    // Like Sleep it sleeps only on attempt 1, then records its attempt: a job retried after its
    // first attempt writes "sleeps ran at attempt 2".
    static Task<Result<>> handle(Sleeps job, std::shared_ptr<queue::attempt::Attempt> attempt) {
        if (attempt->number() == 1) co_await halvern::task::sleep_for(std::chrono::milliseconds(job.ms));
        append_count("sleeps ran at attempt " + std::to_string(attempt->number()));
        co_return Result<>{};
    }
};

// Slow runs under a one-second timeout with two tries. An MS of 1500 outlasts the timeout on each
// attempt, while 200 does not.
struct Slow {
    static constexpr std::string_view job_name = "t.slow.v1";
    std::int64_t ms = 0;
    static constexpr std::string_view json_name = "Slow";
    static constexpr auto json_fields() { return std::tuple{halvern::json::field("ms", &Slow::ms)}; }
    static queue::job::JobOptions options() {
        return queue::job::JobOptions::make().tries(2).timeout(std::chrono::seconds(1));
    }
    static Task<Result<>> handle(Slow job, std::shared_ptr<queue::attempt::Attempt>) {
        co_await halvern::task::sleep_for(std::chrono::milliseconds(job.ms));
        co_return Result<>{};
    }
    // The failed hook sleeps the same MS before writing "slow hook finished", so that line shows
    // the hook ran to its end.
    static Task<Result<>> failed(Slow job, halvern::error::Error, std::shared_ptr<queue::attempt::Attempt>) {
        co_await halvern::task::sleep_for(std::chrono::milliseconds(job.ms));
        append_count("slow hook finished");
        co_return Result<>{};
    }
};

// n comes from push, which passes each job's index: jobs:push count 3 writes 0, 1 and 2.
struct Count {
    static constexpr std::string_view job_name = "t.count.v1";
    std::int64_t n = 0;
    static constexpr std::string_view json_name = "Count";
    static constexpr auto json_fields() { return std::tuple{halvern::json::field("n", &Count::n)}; }
    static queue::job::JobOptions options() { return queue::job::JobOptions::make(); }
    static Task<Result<>> handle(Count job, std::shared_ptr<queue::attempt::Attempt>) {
        append_count(std::to_string(job.n));
        co_return Result<>{};
    }
};

// handle panics before it could call Next, so a job's own handle is never reached through this
// layer.
class PanickingLayer final : public queue::middleware::Middleware {
public:
    Task<Result<>> handle(std::unique_ptr<Middleware>, std::shared_ptr<queue::attempt::Attempt>,
                          queue::middleware::Next) override {
        halvern::panic("the middleware panicked");
        co_return Result<>{};
    }
};

struct Panic {
    static constexpr std::string_view job_name = "t.panic.v1";
    std::string where;
    static constexpr std::string_view json_name = "Panic";
    static constexpr auto json_fields() { return std::tuple{halvern::json::field("where", &Panic::where)}; }
    static queue::job::JobOptions options() { return queue::job::JobOptions::make().tries(2); }
    // The layer is added only when QUEUE_FIXTURE_LAYER is exactly "panic"; an unset variable is
    // read as an empty string.
    static queue::middleware::Layers middleware() {
        queue::middleware::Layers layers;
        if (std::string_view(std::getenv("QUEUE_FIXTURE_LAYER") ? std::getenv("QUEUE_FIXTURE_LAYER") : "") == "panic") {
            layers.push_back(std::make_unique<PanickingLayer>());
        }
        return layers;
    }
    // A custom decode: a JSON error becomes the Result's error, while where "decode" panics only
    // after the data has decoded.
    static Task<Result<Panic>> decode(halvern::json::Value data) {
        auto job = halvern::json::from_json<Panic>(data);
        if (!job) co_return std::unexpected(halvern::error::Error::make(std::move(job).error()));
        if (job->where == "decode") halvern::panic("the decoding panicked");
        co_return std::move(*job);
    }
    // Each where value picks a path. "handler" panics; "failed" fails the attempt with no retry
    // and then still returns success; "ok" and "listener" write "ran ok" or "ran listener"; any
    // other value does nothing.
    static Task<Result<>> handle(Panic job, std::shared_ptr<queue::attempt::Attempt> attempt) {
        if (job.where == "handler") halvern::panic("the handler panicked");
        if (job.where == "failed") attempt->fail_without_retry(halvern::error::Error::msg("failing on purpose"));
        if (job.where == "ok" || job.where == "listener") append_count("ran " + job.where);
        co_return Result<>{};
    }
    // The failed hook panics only for "failed", the value that handle fails on purpose.
    static Task<Result<>> failed(Panic job, halvern::error::Error, std::shared_ptr<queue::attempt::Attempt>) {
        if (job.where == "failed") halvern::panic("the failed hook panicked");
        co_return Result<>{};
    }
};

// Every Debounced{} carries the key "burst", and debounce_id returns it. All the dispatches of
// jobs:debounce therefore share one debounce id, under a 10-second window with a 20-second limit.
struct Debounced {
    static constexpr std::string_view job_name = "t.debounced.v1";
    std::string key = "burst";
    static constexpr std::string_view json_name = "Debounced";
    static constexpr auto json_fields() { return std::tuple{halvern::json::field("key", &Debounced::key)}; }
    static queue::job::JobOptions options() {
        return queue::job::JobOptions::make().debounce(std::chrono::seconds(10)).debounce_max_wait(std::chrono::seconds(20));
    }
    std::string debounce_id() const { return key; }
    static Task<Result<>> handle(Debounced, std::shared_ptr<queue::attempt::Attempt>) {
        append_count("debounced");
        co_return Result<>{};
    }
};

// A catch callback identified by callback_name; catch_ writes "caught: " followed by the failure's
// text.
struct Caught {
    static constexpr std::string_view callback_name = "t.caught.v1";
    std::string note;
    static constexpr std::string_view json_name = "Caught";
    static constexpr auto json_fields() { return std::tuple{halvern::json::field("note", &Caught::note)}; }
    static Task<Result<>> catch_(halvern::json::Value, const queue::batch::Batch*, const halvern::error::Error& failure) {
        append_count("caught: " + failure.to_string());
        co_return Result<>{};
    }
};

// Listens for JobProcessed and panics only for t.panic.v1 jobs while QUEUE_FIXTURE_LISTENER is
// set, to any value, even an empty one.
Task<void> panic_on_processed(std::shared_ptr<const queue::events::JobProcessed> event) {
    if (event->info.job == "t.panic.v1" && std::getenv("QUEUE_FIXTURE_LISTENER") != nullptr) {
        halvern::panic("the listener panicked");
    }
    co_return;
}

// Encodes a job into a payload carrying an empty set of context values; an encoding error is
// returned unchanged.
template <class J>
Result<queue::payload::Payload> payload_of(const J& job) {
    auto encoded = queue::job::encode_job(job);
    if (!encoded) return std::unexpected(std::move(encoded).error());
    return queue::payload::Payload(std::move(*encoded), halvern::context::values::Values());
}

// The fields follow the positional arguments KIND COUNT WHERE MS. kind and count are required by
// definition, so from_matches dereferences them, while where and ms default to "" and 0.
struct push {
    std::string kind;
    std::int64_t count = 1;
    std::string where;
    std::int64_t ms = 0;

    static console::parser::Command definition() {
        return std::move(console::parser::Command("jobs:push")
                             .about("Queue test jobs")
                             .arg(console::parser::Arg("kind").value_name("KIND").required(true))
                             .arg(console::parser::Arg("count").value_name("COUNT").integer().required(true))
                             .arg(console::parser::Arg("where").value_name("WHERE"))
                             .arg(console::parser::Arg("ms").value_name("MS").integer()));
    }
    static std::expected<push, console::parser::ParseError> from_matches(const console::parser::Matches& matches) {
        return push{*matches.get_one("kind"), *matches.get_integer("count"), matches.get_one("where").value_or(""),
                    matches.get_integer("ms").value_or(0)};
    }
    static std::string_view type_name() { return "queue_fixture::push"; }

    // Any kind other than sleep, sleeps, slow or count falls through to Panic, so "panic" and
    // unknown kinds alike give a Panic job carrying WHERE.
    Result<queue::payload::Payload> one(std::int64_t index) const {
        if (kind == "sleep") return payload_of(Sleep{ms});
        if (kind == "sleeps") return payload_of(Sleeps{ms});
        if (kind == "slow") return payload_of(Slow{ms});
        if (kind == "count") return payload_of(Count{index});
        return payload_of(Panic{where});
    }

    // All payloads are built before anything is queued, so a single encoding failure means none
    // are queued. push_many then hands them over together to the "default" queue of the "database"
    // connection.
    Task<Result<void>> handle(console::Console&) {
        std::vector<queue::payload::Payload> payloads;
        for (std::int64_t index = 0; index < count; ++index) {
            auto payload = one(index);
            if (!payload) co_return std::unexpected(std::move(payload).error());
            payloads.push_back(std::move(*payload));
        }
        auto manager = queue::manager();
        auto pushing = manager->push_many("database", "default", payloads);
        co_return co_await std::move(pushing);
    }
};

struct chain {
    static console::parser::Command definition() {
        return std::move(console::parser::Command("jobs:chain").about("Queue a chain whose second job fails"));
    }
    static std::expected<chain, console::parser::ParseError> from_matches(const console::parser::Matches&) { return chain{}; }
    static std::string_view type_name() { return "queue_fixture::chain"; }

    // The chain holds three Panic jobs with where "ok", "failed" and "ok". The middle one fails
    // its attempt without retry, Caught is the chain's catch callback, and the whole chain goes to
    // the database connection.
    Task<Result<void>> handle(console::Console&) {
        auto sending = queue::chain::chain()
                           .then(Panic{"ok"})
                           .then(Panic{"failed"})
                           .then(Panic{"ok"})
                           .catch_(Caught{})
                           .on_connection("database")
                           .send();
        co_return co_await std::move(sending);
    }
};

struct debounce {
    std::int64_t count = 1;
    static console::parser::Command definition() {
        return std::move(console::parser::Command("jobs:debounce")
                             .about("Dispatch a debounced job many times")
                             .arg(console::parser::Arg("count").value_name("COUNT").integer().required(true)));
    }
    static std::expected<debounce, console::parser::ParseError> from_matches(const console::parser::Matches& matches) {
        // count is required by definition, so the optional it comes in is dereferenced directly.
        return debounce{*matches.get_integer("count")};
    }
    static std::string_view type_name() { return "queue_fixture::debounce"; }

    // Dispatches one at a time, awaiting each send; the first failed send stops the loop and is
    // returned.
    Task<Result<void>> handle(console::Console&) {
        for (std::int64_t index = 0; index < count; ++index) {
            auto sending = queue::dispatch::dispatch(Debounced{}).on_connection("database").send();
            auto sent = co_await std::move(sending);
            if (!sent) co_return std::unexpected(std::move(sent).error());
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

}  // namespace queue_fixture

// These macros register the job types, the catch callback, the listener, the three commands and
// the config section with the framework.
HALVERN_JOB(queue_fixture::Sleep)
HALVERN_JOB(queue_fixture::Sleeps)
HALVERN_JOB(queue_fixture::Slow)
HALVERN_JOB(queue_fixture::Count)
HALVERN_JOB(queue_fixture::Panic)
HALVERN_JOB(queue_fixture::Debounced)
HALVERN_CALLBACK(queue_fixture::Caught)
HALVERN_LISTENER(queue_fixture::panic_on_processed)
HALVERN_COMMAND(queue_fixture::push)
HALVERN_COMMAND(queue_fixture::chain)
HALVERN_COMMAND(queue_fixture::debounce)
HALVERN_CONFIG_SECTION("app", halvern::config::database::Database, &queue_fixture::database_section)

int main(int argc, char** argv) {
    // main configures nothing itself: the jobs, commands, listener and config all come from the
    // registrations above.
    return halvern::foundation::main(halvern::foundation::ApplicationBuilder::configure(), argc, argv);
}
