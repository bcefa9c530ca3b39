// The database workflow store against the plainest code that runs the same SQL.
//
// A 20-step run advanced to completion by `halvern::workflow::advance::advance_on` on the SQLite
// store (create, claim, each step journaled pending and then completed, release), against the
// same statements prepared once and stepped with the raw sqlite3 API on the blocking pool, one
// statement a blocking call as the database layer makes them, with the pragmas the framework's
// connections use, on a WAL file of its own. Then `overdue` over 100,000 due runs and `prune` of
// 100,000 finished runs against the same statements by hand. Prints µs per step and the store's
// statements that write the journal per step (2), each side's time and the ratios.

#include "ratio_reporter.hpp"
#include "twenty_steps.hpp"

#include <halvern/clock/now.hpp>
#include <halvern/config/config.hpp>
#include <halvern/config/database.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/backend.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/temporal.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/event/dispatch.hpp>
#include <halvern/event/dispatcher.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/testkit/temp_dir.hpp>
#include <halvern/workflow/advance.hpp>
#include <halvern/workflow/registration.hpp>
#include <halvern/workflow/store/database.hpp>

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Registers the body under the name that this file's `new_run` writes, separate from the
// memory-store benchmark's name.
HALVERN_WORKFLOW("bench.twenty_database", bench_workflow_steps::Twenty)

namespace {

namespace workflow = halvern::workflow;
namespace fs = std::filesystem;
using bench_workflow_steps::kSteps;
using halvern::task::Task;

// 50 runs of 20 steps each, so 1,000 steps per iteration.
constexpr int kRuns = 50;
// Runs in the overdue and prune benchmarks; a smoke run makes a fiftieth of them.
std::size_t many() { return bench::smoke_run() ? 2'000 : 100'000; }

// Two blocking threads, where the memory-store benchmark uses one.
halvern::task::Runtime& runtime() {
    static halvern::task::Runtime shared(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 2});
    return shared;
}

// One temporary directory for the whole process. Every database file here is created inside it.
const fs::path& directory() {
    static const halvern::testkit::TempDir made("halvern-bench-workflow");
    return made.path();
}

// Counts journal inserts across the framework's connections. It is atomic, so the count stays
// exact whichever thread runs the hook.
std::atomic<std::uint64_t>& journal_writes() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

std::shared_ptr<halvern::db::DatabaseManager> databases(const fs::path& file) {
    auto ready = std::make_shared<halvern::config::database::SqliteConnectOptions>();
    ready->options.filename = file.string();
    // Sees each statement before it runs. Inserts into `workflow_steps` are counted, and returning
    // no error lets every statement proceed.
    ready->options.before_statement = [](std::string_view sql) -> std::optional<halvern::db::sqlite::DriverError> {
        if (sql.starts_with("insert into `workflow_steps`")) ++journal_writes();
        return std::nullopt;
    };
    halvern::config::database::Database database;
    // A single connection named "main", which is also the default.
    database.default_ = "main";
    database.connection("main", halvern::config::database::Connection(halvern::config::database::ConnectOptions{
                                    halvern::config::database::ConnectOptions::Sqlite{std::move(ready)}}));
    // The manager is rooted at the file's directory.
    return halvern::db::DatabaseManager::make(file.parent_path(), database);
}

// Same application state as the memory-store benchmark, except that the database manager is also
// registered as a service.
std::shared_ptr<halvern::context::AppState> application(std::shared_ptr<halvern::db::DatabaseManager> managed) {
    auto config = std::make_shared<const halvern::config::Config>();
    auto services = std::make_shared<halvern::container::services::Services>(
        halvern::container::services::Services::make({}, config, {}));
    services->insert(std::make_shared<halvern::event::Dispatcher>());
    services->insert(std::move(managed));
    halvern::context::Builtins builtins;
    builtins.insert(std::make_shared<halvern::event::Dispatch>(halvern::event::Dispatch{&halvern::event::dispatch_hooked}));
    auto state = std::make_shared<halvern::context::AppState>(halvern::context::AppState::Parts{
        .config = config, .services = services, .builtins = std::move(builtins),
        .clock = std::make_shared<halvern::clock::Clock>()});
    services->attach(state);
    return state;
}

// Aborts if the store cannot be made over the manager.
std::shared_ptr<workflow::store::database::DatabaseStore> store_over(std::shared_ptr<halvern::db::DatabaseManager> managed) {
    auto made = workflow::store::database::DatabaseStore::make(std::move(managed), {});
    if (!made) std::abort();
    return *made;
}

workflow::store::NewRun new_run() {
    const workflow::Timestamp now = halvern::clock::timestamp_now();
    return workflow::store::NewRun{.id = halvern::str::random::uuid7(), .workflow = "bench.twenty_database", .input = "0",
                                   .context = "{}", .connection = "sync", .queue = "default", .created_at = now,
                                   .wake_at = now};
}

Task<void> engine_runs(std::shared_ptr<workflow::store::Store> store) {
    for (int run = 0; run < kRuns; ++run) {
        workflow::store::NewRun made = new_run();
        const workflow::RunId id = made.id;
        auto creating = store->create(std::move(made));
        if (!co_await std::move(creating)) std::abort();
        // The run is advanced inside a panic boundary. Any outcome other than `Completed` aborts
        // the process.
        auto advancing = halvern::errors::panic::catch_(workflow::advance::advance_on(store, id, {}));
        auto outcome = co_await std::move(advancing);
        if (!outcome || !std::holds_alternative<workflow::advance::outcome::Completed>(*outcome)) std::abort();
    }
}

void BM_DatabaseAdvance(benchmark::State& state) {
    auto managed = databases(directory() / "engine.sqlite");
    auto app = application(managed);
    auto store = store_over(managed);
    // Reset just before timing, so inserts from earlier setup are not counted.
    journal_writes() = 0;
    for (auto _ : state) runtime().block_on(halvern::context::Context::make(app).scope(engine_runs(store)));
    const double steps = static_cast<double>(state.iterations() * kRuns * kSteps);
    state.counters["us_per_step"] =
        benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
    // Journal inserts divided by steps. With a pending and a completed record per step, 1,000
    // steps and 2,000 inserts give 2.
    state.counters["journal_writes_per_step"] = static_cast<double>(journal_writes().load()) / steps;
    // Closes the connections after the counters are set, so the file is not held open afterwards.
    runtime().block_on(managed->close_pools());
}
BENCHMARK(BM_DatabaseAdvance)->UseRealTime()->Unit(benchmark::kMillisecond);

// One connection with the framework's pragmas and the statements of one run, prepared once.
class Raw {
public:
    // Opens the file and sets WAL, NORMAL sync and foreign keys. The 5,000 ms busy timeout makes a
    // locked database wait rather than fail at once. Any error aborts.
    explicit Raw(const fs::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) std::abort();
        exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
        sqlite3_busy_timeout(db_, 5000);
    }
    // Statements are finalized before the connection is closed, because SQLite will not close a
    // connection with statements still open.
    ~Raw() {
        for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    // Copying is deleted because the object owns the connection handle and every statement it
    // prepared.
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    // Runs one or more `;`-separated statements and aborts on the first error.
    void exec(const std::string& sql) const {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    // Every prepared statement is recorded so the destructor finalizes it. On failure, the SQL and
    // SQLite's message are printed before aborting.
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            fmt::print(stderr, "{}: {}\n", sql, sqlite3_errmsg(db_));
            std::abort();
        }
        statements_.push_back(statement);
        return statement;
    }
    /// Binds `texts` in order, steps to the end and answers the rows' columns as text.
    static std::vector<std::vector<std::string>> run(sqlite3_stmt* statement, const std::vector<std::string>& texts) {
        for (std::size_t index = 0; index < texts.size(); ++index) {
            // Parameter indices start at 1. `SQLITE_STATIC` means SQLite keeps pointers into
            // `texts` rather than copies, so the strings must outlive the stepping below.
            sqlite3_bind_text(statement, static_cast<int>(index + 1), texts[index].data(),
                              static_cast<int>(texts[index].size()), SQLITE_STATIC);
        }
        std::vector<std::vector<std::string>> rows;
        int step = 0;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            std::vector<std::string>& row = rows.emplace_back();
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                // NULL columns come back as empty strings.
                row.emplace_back(text != nullptr ? text : "");
            }
        }
        // Any result other than `SQLITE_DONE` at the end, such as a constraint or busy error,
        // aborts.
        if (step != SQLITE_DONE) std::abort();
        // Resetting and clearing the bindings leave the statement ready for reuse. The next call
        // then never sees pointers to this call's strings.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// Turns each argument into a `std::string`, in order, for `Raw::run`.
template <class... Text>
std::vector<std::string> texts(Text&&... text) {
    return std::vector<std::string>{std::string(std::forward<Text>(text))...};
}

// Each statement in a blocking call of its own, as the database layer runs them.
Task<std::vector<std::vector<std::string>>> step(sqlite3_stmt* statement, std::vector<std::string> texts) {
    // The texts are moved into the lambda, so the strings that `SQLITE_STATIC` points at stay
    // alive on the blocking thread until the statement is done.
    auto work = [statement, texts = std::move(texts)] { return Raw::run(statement, texts); };
    co_return co_await halvern::task::spawn_blocking(std::move(work));
}

// The column list shared by the single-run load and the overdue scan.
constexpr const char* kRunColumns =
    "id, workflow, input, context, connection, queue, status, output, error, wake_at, created_at, finished_at, purge_data";

// The statements of one run, each prepared once over the connection and reused by every run.
struct RawRunStatements {
    sqlite3_stmt* insert;
    // Binds the lease expiry, the token, the id and the current time. The update applies only
    // while the run is unfinished and its lease is empty or expired.
    sqlite3_stmt* claim;
    sqlite3_stmt* load;
    sqlite3_stmt* attributes;
    sqlite3_stmt* entries;
    // An upsert guarded by the lease. If the run is not running under this token, the SELECT
    // yields no row and nothing is written. A second record for the same step hits the (run_id,
    // kind, name) conflict and updates the pending row in place.
    sqlite3_stmt* record;
    sqlite3_stmt* finish;
    sqlite3_stmt* unregister;
    sqlite3_stmt* forget;

    // All nine statements are prepared here. Each is finalized when the `Raw` they came from is
    // destroyed, so that `Raw` must outlive this object.
    explicit RawRunStatements(Raw& raw)
        : insert(raw.prepare("INSERT INTO workflow_runs (id, workflow, input, context, connection, queue, status, wake_at, "
                             "created_at, unique_key, purge_data) VALUES (?, ?, ?, ?, ?, ?, 'pending', ?, ?, NULL, 0)")),
          claim(raw.prepare("UPDATE workflow_runs SET status = 'running', leased_until = ?, lease_token = ? WHERE id = ? "
                            "AND status IN ('pending', 'waiting', 'running') AND (leased_until IS NULL OR leased_until <= ?)")),
          load(raw.prepare(fmt::format("SELECT {} FROM workflow_runs WHERE id = ?", kRunColumns))),
          attributes(raw.prepare("SELECT run_id, name, value FROM workflow_attributes WHERE run_id IN (?)")),
          entries(raw.prepare("SELECT kind, name, status, tries, output, error, wake_at, started_at, finished_at FROM "
                              "workflow_steps WHERE run_id = ? ORDER BY id")),
          record(raw.prepare("INSERT INTO workflow_steps (run_id, kind, name, status, tries, output, error, wake_at, "
                             "started_at, finished_at) SELECT ?, 'step', ?, ?, 1, ?, NULL, NULL, ?, ? FROM workflow_runs "
                             "WHERE id = ? AND status = 'running' AND lease_token = ? ON CONFLICT (run_id, kind, name) DO "
                             "UPDATE SET status = excluded.status, tries = excluded.tries, output = excluded.output, error "
                             "= excluded.error, wake_at = excluded.wake_at, finished_at = excluded.finished_at")),
          finish(raw.prepare("UPDATE workflow_runs SET status = 'completed', output = ?, error = NULL, wake_at = NULL, "
                             "finished_at = ?, leased_until = NULL, lease_token = NULL, unique_key = NULL WHERE id = ? AND "
                             "status IN ('running') AND lease_token = ?")),
          unregister(raw.prepare("DELETE FROM workflow_waits WHERE run_id IN (?)")),
          forget(raw.prepare("DELETE FROM workflow_resumes WHERE run_id IN (?)")) {}
};

// The current time is floored to whole seconds and formatted as text for binding.
std::string now_text() {
    return halvern::db::neutral::temporal::format_timestamp(
        halvern::db::neutral::Timestamp{std::chrono::floor<std::chrono::seconds>(halvern::clock::timestamp_now())
                                            .time_since_epoch()
                                            .count(),
                                        0},
        6);
}

// Each run takes 50 statements: five before the steps, 40 step records and five after. Each one
// waits for the one before it, and row results are ignored.
Task<void> raw_runs(const RawRunStatements& s) {
    for (int run = 0; run < kRuns; ++run) {
        const std::string id = halvern::str::random::uuid7().to_string();
        const std::string lease = halvern::str::random::uuid7().to_string();
        const std::string now = now_text();
        // The run is inserted as 'pending' with input "0" and empty context, and with `wake_at`
        // and `created_at` both set to now.
        co_await step(s.insert, texts(id, "bench.twenty_database", "0", "{}", "sync", "default", now, now));
        co_await step(s.claim, texts(now, lease, id, now));
        co_await step(s.load, texts(id));
        co_await step(s.attributes, texts(id));
        co_await step(s.entries, texts(id));
        int total = 0;
        for (int index = 0; index < kSteps; ++index) {
            const std::string name = "step-" + std::to_string(index);
            // The pending record binds empty text for the output and `finished_at`.
            co_await step(s.record, texts(id, name, "pending", "", now_text(), "", id, lease));
            co_await step(s.record, texts(id, name, "completed", *halvern::json::to_json_text(index), now_text(), now_text(), id, lease));
            total += index;
        }
        // Loads the run and its attributes a second time before finishing it.
        co_await step(s.load, texts(id));
        co_await step(s.attributes, texts(id));
        // Finishes only under the same lease token, storing the total of 190.
        co_await step(s.finish, texts(*halvern::json::to_json_text(total), now_text(), id, lease));
        co_await step(s.unregister, texts(id));
        co_await step(s.forget, texts(id));
    }
}

// The store's tables, made by the store itself on a file of its own.
void make_tables(const fs::path& file) {
    // The manager and store are built just long enough to create the schema, so the raw side works
    // on identical tables.
    auto managed = databases(file);
    auto app = application(managed);
    auto store = store_over(managed);
    auto made = runtime().block_on(halvern::context::Context::make(app).scope(store->ready()));
    if (!made) std::abort();
    // The pools are closed so that no framework connection is left on the file when `Raw` opens
    // it.
    runtime().block_on(managed->close_pools());
}

void BM_RawStatements(benchmark::State& state) {
    const fs::path file = directory() / "raw.sqlite";
    make_tables(file);
    // Declared after `raw`, so `statements` is destroyed first and `raw`'s destructor then
    // finalizes every statement.
    Raw raw(file);
    RawRunStatements statements(raw);
    // No context or application is involved. Only the blocking pool runs the statements.
    for (auto _ : state) runtime().block_on(raw_runs(statements));
    state.counters["us_per_step"] = benchmark::Counter(static_cast<double>(state.iterations() * kRuns * kSteps),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_RawStatements)->UseRealTime()->Unit(benchmark::kMillisecond);

// 100,000 runs, each with an attribute: due (pending since long ago) or finished long ago.
fs::path many_runs(const std::string& name, bool finished) {
    // Removes any earlier file, so each prune iteration starts with exactly `many()` runs.
    const fs::path file = directory() / (name + ".sqlite");
    fs::remove(file);
    make_tables(file);
    Raw raw(file);
    // All inserts run in one transaction, sent as a single `exec`.
    std::string sql = "BEGIN;";
    for (std::size_t n = 0; n < many(); ++n) {
        // The ids are unique and increase with n, which is padded to 12 digits: n = 5 ends in
        // "000000000005".
        const std::string id = fmt::format("0190a8c2-3f4e-7abc-8def-{:012}", n);
        sql += fmt::format("INSERT INTO workflow_runs (id, workflow, input, context, connection, queue, status, wake_at, "
                           "created_at, finished_at, purge_data) VALUES ('{}', 'bench', 'null', '{{}}', 'sync', 'default', "
                           "'{}', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', {}, 0);"
                           "INSERT INTO workflow_attributes VALUES ('{}', 'n', '1');",
                           id, finished ? "completed" : "pending", finished ? "'2026-01-01T00:00:00+00:00'" : "NULL", id);
    }
    // Each seeded run gets exactly one attribute row, so `many()` runs give `many()` attribute
    // rows.
    raw.exec(sql + "COMMIT;");
    return file;
}

// The cutoff is later than every seeded `wake_at` and `finished_at`, so all seeded runs count as
// due or prunable.
const std::string kLongAgo = "2026-06-01T00:00:00+00:00";
// The same cutoff, as a Timestamp for the store's API.
const workflow::Timestamp kLongAgoInstant{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}};

void BM_DatabaseOverdue(benchmark::State& state) {
    auto managed = databases(many_runs("overdue_engine", false));
    auto app = application(managed);
    auto store = store_over(managed);
    for (auto _ : state) {
        auto found = runtime().block_on(halvern::context::Context::make(app).scope(store->overdue(kLongAgoInstant)));
        // Every iteration must find every seeded run, or the process aborts.
        if (!found || found->size() != many()) std::abort();
    }
    runtime().block_on(managed->close_pools());
}
// Runs exactly three iterations. The library adds "/iterations:3" to the name, which `main` uses.
BENCHMARK(BM_DatabaseOverdue)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Builds a parenthesised list of `count` placeholders, for example `in_list(3)` gives "(?, ?, ?)".
// A count of 0 still gives "(?)".
std::string in_list(std::size_t count) {
    std::string list = "(?";
    for (std::size_t i = 1; i < count; ++i) list += ", ?";
    return list + ")";
}

// Issues the same three queries as the store, with the same batching.
void BM_RawOverdue(benchmark::State& state) {
    Raw raw(many_runs("overdue_raw", false));
    sqlite3_stmt* arrived = raw.prepare(
        "SELECT run_id FROM workflow_waits WHERE number IS NOT NULL AND resumed_at IS NOT NULL");
    sqlite3_stmt* due = raw.prepare(fmt::format(
        "SELECT {} FROM workflow_runs WHERE (status IN ('pending', 'waiting') AND wake_at <= ?) OR (status = 'running' "
        "AND (leased_until IS NULL OR leased_until <= ?)) ORDER BY id ASC",
        kRunColumns));
    // Takes 200 placeholders per batch. Any left unbound after a shorter batch stay NULL and match
    // nothing.
    sqlite3_stmt* attributes = raw.prepare("SELECT run_id, name, value FROM workflow_attributes WHERE run_id IN " + in_list(200));
    auto overdue = [&]() -> Task<std::size_t> {
        co_await step(arrived, texts());
        // Pending or waiting runs are due once they are at or past the cutoff. Running runs are
        // due when their lease is empty or has expired by now.
        auto runs = co_await step(due, texts(kLongAgo, now_text()));
        for (std::size_t from = 0; from < runs.size(); from += 200) {
            std::vector<std::string> ids;
            // Batches are taken in id order: 200 ids for each `IN` query.
            for (std::size_t i = from; i < from + 200 && i < runs.size(); ++i) ids.push_back(runs[i][0]);
            co_await step(attributes, ids);
        }
        co_return runs.size();
    };
    for (auto _ : state) {
        if (runtime().block_on(overdue()) != many()) std::abort();
    }
}
BENCHMARK(BM_RawOverdue)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DatabasePrune(benchmark::State& state) {
    for (auto _ : state) {
        // The seeding and the store's setup are excluded from timing, because the prune consumes
        // the file and each iteration needs a new one.
        state.PauseTiming();
        auto managed = databases(many_runs("prune_engine", true));
        auto app = application(managed);
        auto store = store_over(managed);
        state.ResumeTiming();
        auto deleted = runtime().block_on(halvern::context::Context::make(app).scope(store->prune(kLongAgoInstant)));
        if (!deleted || *deleted != many()) std::abort();
        state.PauseTiming();
        runtime().block_on(managed->close_pools());
        state.ResumeTiming();
    }
}
// One iteration, since seeding 100,000 runs costs more than the prune.
BENCHMARK(BM_DatabasePrune)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawPrune(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Raw raw(many_runs("prune_raw", true));
        const std::string batch = in_list(200);
        // Picks up to 200 of the oldest finished runs at a time.
        sqlite3_stmt* pick = raw.prepare("SELECT id FROM workflow_runs WHERE finished_at < ? ORDER BY finished_at ASC LIMIT 200");
        // The 200 ids fill the `IN` list and the cutoff binds the final `?`. That is why
        // `with_cutoff` below adds the cutoff to the end of the ids.
        sqlite3_stmt* runs = raw.prepare("DELETE FROM workflow_runs WHERE id IN " + batch + " AND finished_at < ?");
        // Reads back which picked runs still exist. The result is not used.
        sqlite3_stmt* kept = raw.prepare("SELECT id FROM workflow_runs WHERE id IN " + batch);
        std::vector<sqlite3_stmt*> rows;
        // Rows for the picked ids are deleted from each child table, in the order listed.
        for (const char* table : {"workflow_steps", "workflow_attributes", "workflow_waits", "workflow_resumes"}) {
            rows.push_back(raw.prepare(fmt::format("DELETE FROM {} WHERE run_id IN {}", table, batch)));
        }
        state.ResumeTiming();
        // Loops until a pick finds nothing, adding each batch's size to the total.
        auto prune = [&]() -> Task<std::size_t> {
            std::size_t total = 0;
            for (;;) {
                auto picked = co_await step(pick, texts(kLongAgo));
                if (picked.empty()) co_return total;
                std::vector<std::string> ids;
                for (auto& row : picked) ids.push_back(row[0]);
                // The cutoff is added after the ids, to match `runs`' placeholder order.
                std::vector<std::string> with_cutoff = ids;
                with_cutoff.push_back(kLongAgo);
                co_await step(runs, with_cutoff);
                co_await step(kept, ids);
                for (sqlite3_stmt* statement : rows) co_await step(statement, ids);
                total += ids.size();
            }
        };
        // The total must equal the number seeded, or the process aborts. `raw` is destroyed at the
        // end of the body while timing is running.
        if (runtime().block_on(prune()) != many()) std::abort();
    }
}
BENCHMARK(BM_RawPrune)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The names carry the "/iterations:N" and "/real_time" suffixes the library adds, so each pair
// names benchmarks as they are reported.
int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"20-step advance vs the same statements by hand", "BM_DatabaseAdvance/real_time",
                        "BM_RawStatements/real_time", 1.5},
                       {"overdue over 100,000 runs vs the same SQL by hand", "BM_DatabaseOverdue/iterations:3/real_time",
                        "BM_RawOverdue/iterations:3/real_time", 1.3},
                       {"prune of 100,000 runs vs the same SQL by hand", "BM_DatabasePrune/iterations:1/real_time",
                        "BM_RawPrune/iterations:1/real_time", 1.3}});
}
