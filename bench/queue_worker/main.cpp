// The worker of bench/queue.sh: the framework with one job that does nothing, `bench.noop.v1`,
// and `bench:push COUNT`, which queues that many of them; or, run as `queue_worker raw`, the
// baseline: the statements a database worker steps for each job (the candidates, the claim, the
// re-read and the delete), stepped with the raw sqlite3 API under the connection's own settings
// on storage/app/database.sqlite until no job is left.

#include <halvern/config/database.hpp>
#include <halvern/config/section.hpp>
#include <halvern/console/command.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/context/values.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/queue/payload.hpp>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <expected>
#include <string>
#include <vector>

namespace queue_bench {

// The job bench:push queues. handle returns success at once, so a worker's time per job is spent
// on the queue's own statements. n carries the job's index from the push loop.
struct Noop {
    static constexpr std::string_view job_name = "bench.noop.v1";
    std::int64_t n = 0;
    static constexpr std::string_view json_name = "Noop";
    static constexpr auto json_fields() { return std::tuple{halvern::json::field("n", &Noop::n)}; }
    static halvern::queue::job::JobOptions options() { return halvern::queue::job::JobOptions::make(); }
    static halvern::task::Task<halvern::Result<>> handle(Noop, std::shared_ptr<halvern::queue::attempt::Attempt>) {
        co_return halvern::Result<>{};
    }
};

struct push {
    std::int64_t count = 0;

    static halvern::console::parser::Command definition() {
        return std::move(halvern::console::parser::Command("bench:push")
                             .about("Queue no-op jobs")
                             .arg(halvern::console::parser::Arg("count").value_name("COUNT").integer().required(true)));
    }
    static std::expected<push, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches) {
        return push{*matches.get_integer("count")};
    }
    static std::string_view type_name() { return "queue_bench::push"; }

    // Encodes every job before queuing any, so one encoding error returns early with nothing
    // pushed. The whole batch then goes in a single push_many call to the "database" driver's
    // "default" queue, and each payload carries empty context values.
    halvern::task::Task<halvern::Result<void>> handle(halvern::console::Console&) {
        std::vector<halvern::queue::payload::Payload> payloads;
        for (std::int64_t index = 0; index < count; ++index) {
            auto encoded = halvern::queue::job::encode_job(Noop{index});
            if (!encoded) co_return std::unexpected(std::move(encoded).error());
            payloads.emplace_back(std::move(*encoded), halvern::context::values::Values());
        }
        auto pushing = halvern::queue::manager()->push_many("database", "default", payloads);
        co_return co_await std::move(pushing);
    }
};

// Adds a connection named "sqlite" on storage/app/database.sqlite, the file run_raw opens
// directly.
halvern::config::database::Database database_section(halvern::config::env::Reading& env) {
    return halvern::config::database::Database::from_env(env)
        .connection("sqlite", halvern::config::database::Connection::url("sqlite://storage/app/database.sqlite?mode=rwc"))
        .read_connection(env);
}

// The time as the framework stores it: "2026-12-17T06:00:00.000000+00:00".
std::string stored_time(std::chrono::system_clock::time_point at) {
    // Splits the time into whole seconds and the microseconds under one second. For example,
    // 12.000345 s gives 12 and 345, and the fraction is written as ".000345".
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count();
    const std::time_t whole = seconds.count();
    std::tm parts{};
    ::gmtime_r(&whole, &parts);
    char text[64];
    // strftime writes the 19-character date and time. snprintf then appends the fraction and the
    // offset right after it, and the whole text fits well within the 64-byte buffer.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%06lld+00:00", static_cast<long long>(micros));
    return text;
}

// Holds one prepared statement for run_raw and ends the process, printing the SQL and SQLite's
// message, if preparing fails. text binds with SQLITE_TRANSIENT, so SQLite copies the string and
// the caller's temporaries may go away. reset also clears the bindings, so every parameter must be
// bound again before each step.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
            std::exit(1);
        }
    }
    ~Statement() { sqlite3_finalize(handle); }
    void text(int index, const std::string& value) { sqlite3_bind_text(handle, index, value.c_str(), -1, SQLITE_TRANSIENT); }
    void integer(int index, std::int64_t value) { sqlite3_bind_int64(handle, index, value); }
    int step() {
        int code = sqlite3_step(handle);
        return code;
    }
    void reset() {
        sqlite3_reset(handle);
        sqlite3_clear_bindings(handle);
    }
};

int run_raw() {
    sqlite3* db = nullptr;
    if (sqlite3_open("storage/app/database.sqlite", &db) != SQLITE_OK) return 1;
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;", nullptr, nullptr,
                 nullptr);
    // A job is ready if it is unreserved and available by ?2 (now), or if it was reserved at or
    // before ?3 (now minus 60 s). The values are compared as text in the fixed-width stored_time
    // format.
    constexpr const char* kReady = "((reserved_at IS NULL AND available_at <= ?2) OR reserved_at <= ?3)";
    Statement candidates(db, (std::string("SELECT id, attempts FROM jobs WHERE queue = ?1 AND ") + kReady +
                              " ORDER BY id LIMIT 5").c_str());
    // The claim binds ?2 through ?6. The attempts = ?6 guard makes it change no row once another
    // worker has claimed the job and raised its attempts.
    Statement claim(db, (std::string("UPDATE jobs SET attempts = attempts + 1, reserved_at = ?4 WHERE id = ?5 AND attempts = ?6 AND ") +
                         kReady).c_str());
    Statement reread(db, "SELECT queue, payload FROM jobs WHERE id = ?1 AND attempts = ?2");
    Statement removal(db, "DELETE FROM jobs WHERE id = ?1 AND attempts = ?2");
    std::int64_t done = 0;
    // Each pass takes a fresh time and looks again for the first five ready jobs in id order. The
    // loop ends on the first pass that finds none.
    while (true) {
        const auto now = std::chrono::system_clock::now();
        const std::string at = stored_time(now);
        const std::string lapse = stored_time(now - std::chrono::seconds(60));
        candidates.text(1, "default");
        candidates.text(2, at);
        candidates.text(3, lapse);
        std::vector<std::pair<std::int64_t, std::int64_t>> rows;
        while (candidates.step() == SQLITE_ROW) {
            rows.emplace_back(sqlite3_column_int64(candidates.handle, 0), sqlite3_column_int64(candidates.handle, 1));
        }
        // The candidate rows are all read into rows and the statement is reset before the claim,
        // re-read and delete statements step.
        candidates.reset();
        if (rows.empty()) break;
        for (const auto& [id, attempts] : rows) {
            claim.text(2, at);
            claim.text(3, lapse);
            claim.text(4, at);
            claim.integer(5, id);
            claim.integer(6, attempts);
            claim.step();
            claim.reset();
            // sqlite3_changes reports the claim's UPDATE because nothing else has stepped since
            // it. A result other than 1 means the job was lost, so the next candidate is tried.
            if (sqlite3_changes(db) != 1) continue;
            reread.integer(1, id);
            // After a successful claim the row's attempts is one higher, so the re-read and the
            // delete both match attempts + 1.
            reread.integer(2, attempts + 1);
            const bool found = reread.step() == SQLITE_ROW;
            reread.reset();
            if (!found) continue;
            removal.integer(1, id);
            removal.integer(2, attempts + 1);
            removal.step();
            removal.reset();
            ++done;
            // Only one job is handled per pass: the loop goes back to select candidates again with
            // a new time, as a worker does for each job.
            break;
        }
    }
    sqlite3_close(db);
    // Prints the number of jobs claimed and deleted.
    std::printf("%lld\n", static_cast<long long>(done));
    return 0;
}

}  // namespace queue_bench

HALVERN_JOB(queue_bench::Noop)
HALVERN_COMMAND(queue_bench::push)
HALVERN_CONFIG_SECTION("app", halvern::config::database::Database, &queue_bench::database_section)

int main(int argc, char** argv) {
    // Only the exact single argument "raw" runs the baseline. Any other command line goes to the
    // framework application, which has the job, the bench:push command and the database section
    // registered above.
    if (argc == 2 && std::strcmp(argv[1], "raw") == 0) return queue_bench::run_raw();
    return halvern::foundation::main(halvern::foundation::ApplicationBuilder::configure(), argc, argv);
}
