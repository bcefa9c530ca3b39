/*
 * Sets up the database store and holds the rows helpers that the run operations share. It
 * validates table names and builds the store, creates the five tables on first use, and converts
 * between nanosecond instants and the database's seconds-plus-nanoseconds timestamps. It also
 * handles run-ID text and connection lookup, builds query conditions, and decodes run and step
 * rows. ready() guards table creation with an atomic flag, and open() runs ready() before
 * access(), so every store operation ensures the tables first. load_runs reads run rows, then
 * attaches attribute rows in batches of kBatch IDs.
 */
#include <halvern/clock/now.hpp>
#include <halvern/db/identifier.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/queue/ids.hpp>

#include "workflow/store/database/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

namespace halvern::workflow::store::database {

// Positional aggregate initialisation: the order must follow the member order of Tables (runs,
// steps, waits, resumes, attributes).
Tables Tables::of(const config::workflow::WorkflowDatabaseStore& settings) {
    return Tables{settings.runs_table, settings.steps_table, settings.waits_table, settings.resumes_table,
                  settings.attributes_table};
}

Result<std::shared_ptr<DatabaseStore>> DatabaseStore::make(std::shared_ptr<db::DatabaseManager> databases,
                                                           const config::workflow::WorkflowDatabaseStore& settings) {
    Tables tables = Tables::of(settings);
    // All five names are checked in make. A bad configured name therefore fails when the store is
    // built, not at its first query.
    for (const std::string* name : {&tables.runs, &tables.steps, &tables.waits, &tables.resumes, &tables.attributes}) {
        if (!db::identifier::is_valid_name(*name)) {
            return std::unexpected(error::Error::internal(fmt::format(
                "the workflow table `{}` must be letters, digits and underscores, optionally schema-qualified", *name)));
        }
    }
    return std::make_shared<DatabaseStore>(Private{}, std::move(databases), std::move(tables), settings.connection);
}

DatabaseStore::DatabaseStore(Private, std::shared_ptr<db::DatabaseManager> databases, Tables tables,
                             std::optional<std::string> connection)
    : databases_(std::move(databases)), tables_(std::move(tables)), connection_(std::move(connection)) {}

// The flag is set only after create_tables succeeds, so a failed creation is attempted again on
// the next call. Concurrent first calls can each run create_tables before the flag is set.
task::Task<Result<>> DatabaseStore::ready() {
    if (ready_.load(std::memory_order_acquire)) co_return Result<>{};
    auto found = rows::access(*this);
    if (!found) co_return std::unexpected(std::move(found).error());
    auto making = create_tables(found->connection.schema(), tables_);
    auto made = co_await std::move(making);
    // On failure the flag stays false, and the error is returned unchanged.
    if (!made) co_return made;
    ready_.store(true, std::memory_order_release);
    co_return Result<>{};
}

// Tables are created in a fixed order, each only if absent. The first failure stops the sequence
// and is returned.
task::Task<Result<>> create_tables(db::schema::Schema schema, Tables tables) {
    using db::schema::blueprint::Blueprint;
    // Adds a Boolean column through add_column; the blueprint helpers used below cover the other
    // column types.
    auto boolean = [](Blueprint& table, std::string name) -> auto& {
        return table.add_column(std::move(name), {db::schema::ColumnType::Boolean{}});
    };
    auto runs = schema.create_if_not_exists(tables.runs, [&](Blueprint& table) {
        table.string("id").primary();
        table.string("workflow");
        table.long_text("input");
        table.long_text("context");
        table.string("connection");
        table.string("queue");
        table.string("status");
        table.long_text("output").nullable();
        table.text("error").nullable();
        table.timestamp("wake_at").nullable();
        table.timestamp("created_at");
        table.timestamp("finished_at").nullable();
        boolean(table, "purge_data");
        // The unique constraint on unique_key is what makes insert_keyed's ignored insert report
        // zero rows for a duplicate key.
        table.string("unique_key").nullable().unique();
        table.string("lease_token").nullable();
        table.timestamp("leased_until").nullable();
        // The (status, wake_at) index matches the due-run condition in overdue. The finished_at
        // index matches the cutoff scan in prune.
        table.index({"status", "wake_at"});
        table.index({"finished_at"});
    });
    if (auto made = co_await std::move(runs); !made) co_return made;
    auto steps = schema.create_if_not_exists(tables.steps, [](Blueprint& table) {
        // The auto-increment ID gives the insertion order that load_entries sorts by.
        table.id();
        table.string("run_id");
        table.string("kind");
        table.string("name");
        table.string("status");
        table.big_integer("tries");
        table.long_text("output").nullable();
        table.text("error").nullable();
        table.timestamp("wake_at").nullable();
        table.timestamp("started_at");
        table.timestamp("finished_at").nullable();
        // A run holds at most one step for each kind and name.
        table.unique({"run_id", "kind", "name"});
    });
    if (auto made = co_await std::move(steps); !made) co_return made;
    auto waits = schema.create_if_not_exists(tables.waits, [](Blueprint& table) {
        // The token is the primary key, so a token belongs to at most one run across all runs.
        table.string("token").primary();
        table.string("run_id");
        table.big_integer("number").nullable();
        table.timestamp("resumed_at").nullable();
        table.index({"run_id"});
    });
    if (auto made = co_await std::move(waits); !made) co_return made;
    auto resumes = schema.create_if_not_exists(tables.resumes, [](Blueprint& table) {
        table.string("run_id");
        table.string("token");
        table.big_integer("number");
        table.long_text("value");
        table.timestamp("created_at");
        table.primary({"run_id", "token", "number"});
    });
    if (auto made = co_await std::move(resumes); !made) co_return made;
    auto attributes = schema.create_if_not_exists(tables.attributes, [](Blueprint& table) {
        table.string("run_id");
        table.string("name");
        table.string("value");
        table.index({"run_id"});
        // The (name, value) index matches the attribute subqueries that list builds.
        table.index({"name", "value"});
    });
    co_return co_await std::move(attributes);
}

namespace rows {

// Flooring to whole seconds keeps the nanosecond part non-negative even before the epoch. For
// example, −1.5 s becomes seconds −2 and nanoseconds 500'000'000.
db::neutral::Timestamp to_db(Timestamp at) {
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return db::neutral::Timestamp{seconds.count(), static_cast<std::uint32_t>((since - seconds).count())};
}

std::optional<db::neutral::Timestamp> to_db(const std::optional<Timestamp>& at) {
    if (!at) return std::nullopt;
    return to_db(*at);
}

Timestamp from_db(const db::neutral::Timestamp& at) {
    // An instant counts nanoseconds in 64 bits: a stored time beyond that range reads as its end.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    // kLimit is INT64_MAX / 10^9 − 1 = 9'223'372'035. Subtracting one leaves room to add up to
    // 999'999'999 nanoseconds without overflowing the nanosecond count.
    const std::int64_t seconds = std::clamp<std::int64_t>(at.seconds, -kLimit, kLimit);
    return Timestamp(std::chrono::seconds(seconds) + std::chrono::nanoseconds(at.nanoseconds));
}

Timestamp now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock::system_now()); }

// Returns now plus the duration. If the sum overflows or passes kLatest, it yields the latest
// storable instant instead. For example, now at 1'000 s plus 60 s gives 1'060 s with now's
// nanoseconds.
db::neutral::Timestamp expiry(std::chrono::seconds duration) {
    // 9999-12-30 22:00:00.999999999 UTC, the latest instant a stored timestamp holds.
    constexpr std::int64_t kLatest = 253'402'207'200;
    const db::neutral::Timestamp start = to_db(now());
    std::int64_t seconds = 0;
    if (__builtin_add_overflow(start.seconds, duration.count(), &seconds) || seconds > kLatest) {
        return db::neutral::Timestamp{kLatest, 999'999'999};
    }
    return db::neutral::Timestamp{seconds, start.nanoseconds};
}

std::string id_text(const RunId& id) { return id.to_string(); }

// Run IDs are parsed as queue job IDs. A parse failure becomes an internal error that carries the
// reader's message.
Result<RunId> parse_id(std::string_view text) {
    auto id = queue::job::parse_job_id(text);
    if (!id) {
        return std::unexpected(error::Error::internal(
            fmt::format("the workflow run ID `{}` is invalid: {}", text, id.error().reader_error)));
    }
    return *id;
}

Result<Access> access(const DatabaseStore& store, std::source_location location) {
    const auto& name = store.connection();
    // The store's named connection is used when one is configured; otherwise the manager's default
    // connection.
    auto connection = name ? store.databases()->connection(*name, location) : store.databases()->default_connection(location);
    if (!connection) return std::unexpected(std::move(connection).error());
    return Access{std::move(*connection), store.tables()};
}

task::Task<Result<Access>> open(DatabaseStore& store) {
    auto making = store.ready();
    if (auto made = co_await std::move(making); !made) co_return std::unexpected(std::move(made).error());
    co_return access(store);
}

// Every builder is tagged with the caller's source location and marked write(), including those
// used only for reads.
Builder Access::table(const std::string& name, std::source_location location) const {
    return connection.table(name).at(location).write();
}

Builder Access::runs(std::source_location location) const { return table(tables.runs, location); }

Builder Access::run(const RunId& id, std::source_location location) const {
    return runs(location).filter(expr::col("id").eq(id_text(id)));
}

// Builds an EXISTS subquery condition that can be embedded in another statement. holds_lease runs
// the same three checks as its own query.
expr::Condition Access::lease_held(const RunId& id, const std::string& lease) const {
    Builder held = runs().filter(expr::col("id").eq(id_text(id)))
                       .filter(expr::col("status").eq("running"))
                       .filter(expr::col("lease_token").eq(lease));
    return expr::Condition::Exists{expr::SharedSelect(std::move(held.query()))};
}

expr::Condition Access::unfinished(const std::string& id) const {
    return expr::col("id").eq(id).and_(expr::Expr::in_list(expr::col("status"), kUnfinished));
}

task::Task<Result<bool>> Access::holds_lease(RunId id, std::string lease) const {
    auto check = run(id).filter(expr::col("status").eq("running")).filter(expr::col("lease_token").eq(lease)).exists();
    co_return co_await std::move(check);
}

// Returns the number of rows affected by the statement built from source.
task::Task<Result<std::uint64_t>> Access::execute(const Builder& source, db::builder::execute::Operation operation,
                                                  std::source_location location) {
    auto query = source.statement(std::move(operation), location);
    auto done = co_await std::move(query).execute();
    if (!done) co_return std::unexpected(std::move(done).error());
    co_return done->rows_affected;
}

// Produces "column IN (subquery)" from a builder's query.
expr::Condition in_query(std::string_view column, Builder query) {
    return expr::Condition::In{expr::col(column), expr::InList{expr::SharedSelect(std::move(query.query()))}};
}

// The strings are turned into string_views because in_list takes views.
expr::Condition in_texts(std::string_view column, std::span<const std::string> texts) {
    std::vector<std::string_view> views(texts.begin(), texts.end());
    return expr::Expr::in_list(expr::col(column), views);
}

namespace {

using RunRow = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, std::string,
                          std::optional<std::string>, std::optional<std::string>, std::optional<db::neutral::Timestamp>,
                          db::neutral::Timestamp, std::optional<db::neutral::Timestamp>, bool>;
using EntryRow = std::tuple<std::string, std::string, std::string, std::int64_t, std::optional<std::string>,
                            std::optional<std::string>, std::optional<db::neutral::Timestamp>, db::neutral::Timestamp,
                            std::optional<db::neutral::Timestamp>>;

// The tuple's field order must match the column list selected in load_runs. An unknown status or
// an unparsable ID fails the whole row.
Result<StoredRun> decode_run(RunRow row) {
    auto& [id, workflow, input, context, connection, queue, status_text, output, error, wake_at, created_at,
           finished_at, purge_data] = row;
    std::optional<Status> status = parse_status(status_text);
    if (!status) {
        return std::unexpected(
            error::Error::internal(fmt::format("the workflow run `{}` has an invalid status `{}`", id, status_text)));
    }
    auto parsed = parse_id(id);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    return StoredRun{.id = *parsed,
                     .workflow = std::move(workflow),
                     .input = std::move(input),
                     .context = std::move(context),
                     .connection = std::move(connection),
                     .queue = std::move(queue),
                     .status = *status,
                     .output = std::move(output),
                     .error = std::move(error),
                     .wake_at = wake_at ? std::optional(from_db(*wake_at)) : std::nullopt,
                     .created_at = from_db(created_at),
                     .finished_at = finished_at ? std::optional(from_db(*finished_at)) : std::nullopt,
                     .purge_data = purge_data};
}

error::Error bad_entry(const RunId& id, std::string_view field, std::string_view text) {
    return error::Error::internal(fmt::format("the workflow run `{}` has an entry with an invalid {} `{}`", id, field, text));
}

Result<run::Entry> decode_entry(const RunId& id, EntryRow row) {
    auto& [kind_text, name, status_text, tries, output, error, wake_at, started_at, finished_at] = row;
    std::optional<run::Kind> kind = run::parse_kind(kind_text);
    if (!kind) return std::unexpected(bad_entry(id, "kind", kind_text));
    std::optional<run::EntryStatus> status = run::parse_entry_status(status_text);
    if (!status) return std::unexpected(bad_entry(id, "status", status_text));
    // A tries value outside the uint32 range, such as −1, is read as 0 instead of being cast.
    const bool counted = tries >= 0 && tries <= std::int64_t{std::numeric_limits<std::uint32_t>::max()};
    return run::Entry{.kind = *kind,
                      .name = std::move(name),
                      .status = *status,
                      .tries = counted ? static_cast<std::uint32_t>(tries) : 0,
                      .output = std::move(output),
                      .error = std::move(error),
                      .wake_at = wake_at ? std::optional(from_db(*wake_at)) : std::nullopt,
                      .started_at = from_db(started_at),
                      .finished_at = finished_at ? std::optional(from_db(*finished_at)) : std::nullopt};
}

}  // namespace

// All run rows are decoded first. Any bad row fails the whole load.
task::Task<Result<std::vector<StoredRun>>> load_runs(Access access, Builder query) {
    auto select = std::move(query)
                      .select({"id", "workflow", "input", "context", "connection", "queue", "status", "output", "error",
                               "wake_at", "created_at", "finished_at", "purge_data"})
                      .get_as<RunRow>();
    auto fetched = co_await std::move(select);
    if (!fetched) co_return std::unexpected(std::move(fetched).error());
    std::vector<StoredRun> runs;
    runs.reserve(fetched->size());
    std::vector<std::string> ids;
    ids.reserve(fetched->size());
    for (RunRow& row : *fetched) {
        auto decoded = decode_run(std::move(row));
        if (!decoded) co_return std::unexpected(std::move(decoded).error());
        ids.push_back(id_text(decoded->id));
        runs.push_back(std::move(*decoded));
    }
    // A batch's runs by ID text, sorted, to place the attribute rows read for them.
    std::vector<std::pair<std::string_view, std::size_t>> place;
    for (std::size_t from = 0; from < ids.size(); from += kBatch) {
        const std::span<const std::string> chunk(ids.data() + from, std::min(kBatch, ids.size() - from));
        auto reading = access.table(access.tables.attributes)
                           .select({"run_id", "name", "value"})
                           .filter(in_texts("run_id", chunk))
                           .get_as<std::tuple<std::string, std::string, std::string>>();
        auto attributes = co_await std::move(reading);
        if (!attributes) co_return std::unexpected(std::move(attributes).error());
        place.clear();
        // Pairs each ID in the chunk with its run's index in runs. The views point into ids, which
        // lives until the function returns.
        for (std::size_t at = 0; at < chunk.size(); ++at) place.emplace_back(chunk[at], from + at);
        // Sorting by ID text allows each attribute row's owner to be found by binary search.
        std::ranges::sort(place);
        for (auto& [run_id, name, value] : *attributes) {
            auto owner = std::ranges::lower_bound(place, std::string_view(run_id), {}, &decltype(place)::value_type::first);
            if (owner != place.end() && owner->first == run_id) {
                // If two attribute rows share a name for one run, the one read last wins.
                runs[owner->second].attributes.insert_or_assign(std::move(name), std::move(value));
            }
        }
    }
    co_return runs;
}

task::Task<Result<std::vector<run::Entry>>> load_entries(Access access, RunId id) {
    auto select = access.table(access.tables.steps)
                      .select({"kind", "name", "status", "tries", "output", "error", "wake_at", "started_at", "finished_at"})
                      .filter(expr::col("run_id").eq(id_text(id)))
                      .order_by(expr::col("id").asc())
                      .get_as<EntryRow>();
    auto fetched = co_await std::move(select);
    if (!fetched) co_return std::unexpected(std::move(fetched).error());
    std::vector<run::Entry> entries;
    entries.reserve(fetched->size());
    for (EntryRow& row : *fetched) {
        auto decoded = decode_entry(id, std::move(row));
        if (!decoded) co_return std::unexpected(std::move(decoded).error());
        entries.push_back(std::move(*decoded));
    }
    co_return entries;
}

task::Task<Result<std::optional<StoredRun>>> load_one(Access access, RunId id) {
    // Uses the same path as a list query, filtered to one ID. It takes the first row, or returns
    // an empty optional when there is none.
    auto loading = load_runs(access, access.run(id));
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    if (loaded->empty()) co_return std::optional<StoredRun>{};
    co_return std::optional<StoredRun>(std::move(loaded->front()));
}

// Input and context are non-nullable columns, so they are overwritten with fixed texts. Output and
// error are nullable and are cleared instead.
void purge(StoredRun& run) {
    run.input = "null";
    run.context = "{}";
    run.output.reset();
    run.error.reset();
}

// Builds one row per attribute pair. An empty map yields an empty vector.
std::vector<Values> attribute_rows(const std::string& id, const Attributes& attributes) {
    std::vector<Values> rows;
    rows.reserve(attributes.size());
    for (const auto& [name, value] : attributes) rows.push_back(Values().set("run_id", id).set("name", name).set("value", value));
    return rows;
}

}  // namespace rows
}  // namespace halvern::workflow::store::database
