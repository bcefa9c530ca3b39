/*
 * Implements the run-level operations of the database store: creating a run, loading one run or
 * its step entries, listing runs by filter, cancelling, retrying a failed run, finding runs that
 * need work, and pruning old finished runs. Each public method first calls rows::open, which makes
 * sure the tables exist and yields an Access bound to the configured connection and table names.
 * Creation writes the run row first, then registers its tokens, then inserts its attributes. If a
 * token is already taken, undo_create removes what was written. Pruning deletes runs in batches
 * and then clears the dependent rows of the runs actually deleted.
 */
#include "workflow/store/database/rows.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace halvern::workflow::store::database {

namespace {

using db::builder::execute::Conflict;
using rows::Access;
using rows::Builder;
using rows::Values;
namespace expr = rows::expr;

// Every new run starts as "pending". Output, error, finished_at and the lease columns are not set
// here, so they take the table's defaults; all of them are nullable.
Values new_run_row(const NewRun& run) {
    return Values()
        .set("id", rows::id_text(run.id))
        .set("workflow", run.workflow)
        .set("input", run.input)
        .set("context", run.context)
        .set("connection", run.connection)
        .set("queue", run.queue)
        .set("status", "pending")
        .set("wake_at", rows::to_db(run.wake_at))
        .set("created_at", rows::to_db(run.created_at))
        .set("unique_key", run.unique_key)
        .set("purge_data", run.purge_data);
}

// Inserts the run's row under its unique key: `Existing` when an unfinished run holds it.
task::Task<Result<std::optional<Created>>> insert_keyed(Access access, const NewRun& run) {
    // An ignored insert is followed by a lookup. If no row holds the key by then, the holder
    // vanished in between, so the insert is tried again, up to rows::kAttempts times.
    for (int attempt = 0; attempt < rows::kAttempts; ++attempt) {
        std::vector<Values> row;
        row.push_back(new_run_row(run));
        // Ignoring the conflict makes a duplicate unique_key report zero affected rows instead of
        // failing.
        auto insert = access.runs().insert_rows(std::move(row), Conflict{Conflict::Ignore{}});
        auto inserted = co_await std::move(insert);
        if (!inserted) co_return std::unexpected(std::move(inserted).error());
        // An empty optional tells create that this run's row was written and creation goes on.
        if (*inserted > 0) co_return std::optional<Created>{};
        // Only reached with a unique key set, since create calls this only when run.unique_key is
        // present.
        auto lookup = access.runs().filter(expr::col("unique_key").eq(*run.unique_key)).limit(1).value<std::string>("id");
        auto holder = co_await std::move(lookup);
        if (!holder) co_return std::unexpected(std::move(holder).error());
        // No row holds the key now, so the loop tries the insert again.
        if (!*holder) continue;
        auto parsed = rows::parse_id(**holder);
        if (!parsed) co_return std::unexpected(std::move(parsed).error());
        co_return std::optional<Created>(Existing{*parsed});
    }
    co_return std::unexpected(error::Error::internal(
        fmt::format("the workflow run with the unique key `{}` couldn't be saved", *run.unique_key)));
}

// Deletes what a refused create stored of its run.
task::Task<Result<>> undo_create(Access access, std::string id) {
    // A one-element array, so that in_texts can take the ID as a span.
    const std::string ids[] = {id};
    // The waits and resumes rows are removed before the run row. Attributes need no removal,
    // because create inserts them only after every token is registered.
    for (const std::string* table : {&access.tables.waits, &access.tables.resumes, &access.tables.runs}) {
        // The runs table is keyed by "id"; the other tables point at their run through "run_id".
        auto removal = access.table(*table).filter(rows::in_texts(table == &access.tables.runs ? "id" : "run_id", ids)).delete_();
        if (auto removed = co_await std::move(removal); !removed) co_return std::unexpected(std::move(removed).error());
    }
    co_return Result<>{};
}

}  // namespace

task::Task<Result<Created>> DatabaseStore::create(NewRun run) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    // With a unique key, a non-empty result from insert_keyed is the Existing holder. That result
    // is returned as is, and no tokens or attributes are written.
    if (run.unique_key) {
        auto inserting = insert_keyed(access, run);
        auto refused = co_await std::move(inserting);
        if (!refused) co_return std::unexpected(std::move(refused).error());
        if (*refused) co_return std::move(**refused);
    } else {
        auto insert = access.runs().insert(new_run_row(run));
        if (auto inserted = co_await std::move(insert); !inserted) co_return std::unexpected(std::move(inserted).error());
    }
    // Tokens are registered in order. The first token found taken by another run stops creation,
    // rolls this run back and reports that token together with its holder.
    for (const std::string& token : run.tokens) {
        auto registering = rows::register_token(access, run.id, token, std::nullopt, std::nullopt);
        auto registered = co_await std::move(registering);
        if (!registered) co_return std::unexpected(std::move(registered).error());
        if (auto* taken = std::get_if<rows::TakenBy>(&*registered)) {
            auto undoing = undo_create(access, rows::id_text(run.id));
            if (auto undone = co_await std::move(undoing); !undone) co_return std::unexpected(std::move(undone).error());
            co_return Created(TokenTaken{token, taken->run});
        }
    }
    // Attributes are written last, so a run refused over a token never has attribute rows to undo.
    auto insert = access.table(tables_.attributes).insert_rows(rows::attribute_rows(rows::id_text(run.id), run.attributes));
    if (auto inserted = co_await std::move(insert); !inserted) co_return std::unexpected(std::move(inserted).error());
    co_return Created(New{run.id});
}

task::Task<Result<std::optional<StoredRun>>> DatabaseStore::load(RunId id) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    // Yields an empty optional when no run row has this ID.
    co_return co_await rows::load_one(*found, id);
}

// The result always holds a vector. For an unknown ID, the steps query simply returns no rows,
// giving an empty list rather than an empty optional.
task::Task<Result<std::optional<std::vector<run::Entry>>>> DatabaseStore::entries(RunId id) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    auto reading = rows::load_entries(*found, id);
    auto entries = co_await std::move(reading);
    if (!entries) co_return std::unexpected(std::move(entries).error());
    co_return std::optional<std::vector<run::Entry>>(std::move(*entries));
}

task::Task<Result<std::vector<StoredRun>>> DatabaseStore::list(Filter filter) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    Builder query = access.runs();
    if (filter.status) query = std::move(query).filter(expr::col("status").eq(to_text(*filter.status)));
    if (filter.workflow) query = std::move(query).filter(expr::col("workflow").eq(*filter.workflow));
    // Each attribute pair adds its own "id IN (run_id of matching attribute rows)" condition. A
    // run is listed only if it matches every pair.
    for (const auto& [name, value] : filter.attributes) {
        Builder having = access.table(tables_.attributes)
                             .select("run_id")
                             .filter(expr::col("name").eq(name))
                             .filter(expr::col("value").eq(value));
        query = std::move(query).filter(rows::in_query("id", std::move(having)));
    }
    // Highest IDs come first, and at most filter.limit runs are returned.
    query = std::move(query).order_by(expr::col("id").desc()).limit(filter.limit);
    co_return co_await rows::load_runs(access, std::move(query));
}

task::Task<Result<bool>> DatabaseStore::cancel(RunId id, std::optional<std::string> reason, Timestamp now) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    auto loading = rows::load_one(*found, id);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    // A missing run, or one already finished, is left alone and reported as false.
    if (!*loaded || is_finished((*loaded)->status)) co_return false;
    StoredRun record = std::move(**loaded);
    record.status = Status::cancelled;
    record.wake_at.reset();
    record.finished_at = now;
    if (record.purge_data) rows::purge(record);
    // A purged cancelled run keeps its reason.
    record.error = std::move(reason);
    // The unfinished statuses are handed to rows::finish along with the updated record. The bool
    // it yields becomes cancel's result.
    std::vector<std::string_view> allowed(std::begin(rows::kUnfinished), std::end(rows::kUnfinished));
    auto finishing = rows::finish(*found, std::move(record), std::move(allowed), std::nullopt);
    co_return co_await std::move(finishing);
}

// The status, purge and ID checks sit in the update's own filter. A run can only be taken back if
// it is still failed and unpurged at the moment of writing.
task::Task<Result<bool>> DatabaseStore::retry(RunId id, Timestamp now) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    auto update = access.run(id)
                      .filter(expr::col("status").eq("failed"))
                      .filter(expr::col("purge_data").eq(false))
                      .update(Values()
                                  .set("status", "pending")
                                  .set("error", std::optional<std::string>{})
                                  .set("wake_at", rows::to_db(now))
                                  .set("finished_at", std::optional<db::neutral::Timestamp>{}));
    auto changed = co_await std::move(update);
    if (!changed) co_return std::unexpected(std::move(changed).error());
    // Zero rows changed means the run is missing, not failed, or purged.
    if (*changed == 0) co_return false;
    // Only failed steps are deleted. Steps that succeeded keep their rows and outputs for the next
    // attempt.
    auto removal = access.table(tables_.steps)
                       .filter(expr::col("run_id").eq(rows::id_text(id)))
                       .filter(expr::col("status").eq("failed"))
                       .delete_();
    if (auto removed = co_await std::move(removal); !removed) co_return std::unexpected(std::move(removed).error());
    co_return true;
}

task::Task<Result<std::vector<StoredRun>>> DatabaseStore::overdue(Timestamp now) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    // Pending or waiting runs whose wake_at has arrived. A null wake_at never compares as <= now,
    // so such runs are not due by this condition.
    constexpr std::string_view kSleeping[] = {"pending", "waiting"};
    expr::Condition due = expr::Expr::in_list(expr::col("status"), kSleeping)
                              .and_(expr::col("wake_at").compare(rows::to_db(now), expr::CompareOp::le));
    // Running runs whose lease is absent or has expired. Expiry is measured against the real clock
    // from rows::now(), not the passed-in now.
    expr::Condition lapsed = expr::col("status").eq("running").and_(
        expr::Expr(expr::col("leased_until"))
            .is_null()
            .or_(expr::col("leased_until").compare(rows::to_db(rows::now()), expr::CompareOp::le)));
    due = std::move(due).or_(std::move(lapsed));
    // A wait with both a number and a resumed_at marks a run whose wait has been resumed.
    auto plucking = access.table(tables_.waits)
                        .filter(expr::Expr(expr::col("number")).is_null().not_())
                        .filter(expr::Expr(expr::col("resumed_at")).is_null().not_())
                        .pluck<std::string>("run_id");
    auto resumed = co_await std::move(plucking);
    if (!resumed) co_return std::unexpected(std::move(resumed).error());
    // The resumed-wait condition is added only when such waits exist, so no IN condition over an
    // empty list is built.
    if (!resumed->empty()) {
        due = std::move(due).or_(expr::col("status").eq("waiting").and_(rows::in_texts("id", *resumed)));
    }
    // Matching runs are returned in ascending ID order.
    co_return co_await rows::load_runs(access, access.runs().filter(std::move(due)).order_by(expr::col("id").asc()));
}

task::Task<Result<std::uint64_t>> DatabaseStore::prune(Timestamp cutoff) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    std::uint64_t total = 0;
    // Each pass takes up to rows::kBatch runs finished before the cutoff, oldest finish first. The
    // loop ends when a pass finds none. A run with a null finished_at never matches.
    for (;;) {
        auto selecting = access.runs()
                             .filter(expr::col("finished_at").compare(rows::to_db(cutoff), expr::CompareOp::lt))
                             .order_by(expr::col("finished_at").asc())
                             .limit(rows::kBatch)
                             .pluck<std::string>("id");
        auto ids = co_await std::move(selecting);
        if (!ids) co_return std::unexpected(std::move(ids).error());
        if (ids->empty()) co_return total;
        // The runs go first, each only while it is still finished before the cutoff (a retry may
        // have taken one back meanwhile); then the rows of those that are gone.
        auto removal = access.runs()
                           .filter(rows::in_texts("id", *ids))
                           .filter(expr::col("finished_at").compare(rows::to_db(cutoff), expr::CompareOp::lt))
                           .delete_();
        auto removed = co_await std::move(removal);
        if (!removed) co_return std::unexpected(std::move(removed).error());
        // Reads back which of the batch's runs still exist after the guarded delete.
        auto checking = access.runs().filter(rows::in_texts("id", *ids)).pluck<std::string>("id");
        auto kept = co_await std::move(checking);
        if (!kept) co_return std::unexpected(std::move(kept).error());
        // After this, ids holds only the runs that were actually deleted, so their child rows can
        // be cleared.
        std::erase_if(*ids, [&](const std::string& id) { return std::ranges::find(*kept, id) != kept->end(); });
        for (const std::string* table : {&tables_.steps, &tables_.attributes, &tables_.waits, &tables_.resumes}) {
            // If every run in the batch was kept, there are no child rows to clear.
            if (ids->empty()) break;
            auto clearing = access.table(*table).filter(rows::in_texts("run_id", *ids)).delete_();
            if (auto cleared = co_await std::move(clearing); !cleared) co_return std::unexpected(std::move(cleared).error());
        }
        // The total counts deleted run rows only, not the step, attribute, wait or resume rows
        // removed with them.
        total += *removed;
    }
}

}  // namespace halvern::workflow::store::database
