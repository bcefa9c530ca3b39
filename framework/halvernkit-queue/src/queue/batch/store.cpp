/*
 * Stores batches in two tables. The batch table holds one row per batch with its name, total,
 * pending and failed counts, encoded options, and created, cancelled and finished timestamps. The
 * member table holds one row per member job with that job's status. BatchStore::of picks the
 * connection and table names from the queue config, and the methods build statements from
 * batch_query and members_query. Multi-statement writes (create, add, record and each prune round)
 * run a helper inside run_in_transaction, and ID lists are written and matched in chunks of
 * kChunk. record_rows turns one member's outcome into status changes, counter shifts, cancellation
 * and the finished mark.
 */
#include <halvern/queue/batch/store.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/db/builder/execute.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/db/neutral/value.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/queue/database.hpp>
#include <halvern/queue/manager.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <tuple>

#include "queue/timestamps.hpp"

namespace halvern::queue::batch::store {

namespace {

namespace expr = db::builder::expr;
using db::builder::Values;
using db::neutral::Timestamp;
using DbValue = db::neutral::value::Value;
using timestamps::to_instant;
using timestamps::to_timestamp;

// A null typed as a timestamp, used to clear finished_at.
DbValue no_time() { return DbValue::null(db::neutral::value::Kind::timestamp); }

// A list length as a stored count, capped at the largest signed value.
std::int64_t stored_count(std::size_t count) {
    // For example, a size above 2^63 - 1 is stored as 2^63 - 1 instead of wrapping to a negative
    // number.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
}

// `column` plus `delta`, as the statement computes it.
expr::Expr shifted_by(std::string_view column, std::int64_t delta) {
    // The database computes the sum from the stored value, so the update shifts whatever the row
    // holds when it runs rather than a value read earlier.
    return expr::Expr(expr::Expr::Binary{expr::Expr(expr::col(column)), expr::BinaryOp::add, expr::Expr(delta)});
}

// The ID list `ids[from, from + kChunk)` as texts, for one IN test.
std::vector<std::string> chunk_texts(const std::vector<job::JobId>& ids, std::size_t from) {
    std::vector<std::string> texts;
    // The last chunk may be shorter, and a `from` at or past the end gives an empty list.
    for (std::size_t index = from; index < std::min(ids.size(), from + kChunk); ++index) texts.push_back(ids[index].to_string());
    return texts;
}

expr::Condition one_of(std::string_view column, const std::vector<std::string>& texts) {
    std::vector<std::string_view> views(texts.begin(), texts.end());
    return expr::Expr::in_list(expr::Expr(expr::col(column)), views);
}

// Every link of every member chain, chain by chain, link by link.
std::vector<job::JobId> member_ids(const BatchSpec& spec) {
    std::vector<job::JobId> ids;
    for (const chain::Chain& member : spec.jobs) {
        for (const chain::Link& link : member.jobs) ids.push_back(link.id());
    }
    return ids;
}

// Maps a finished job's outcome to the member status it is stored under.
JobStatus outcome_status(JobOutcome outcome) noexcept {
    switch (outcome) {
        case JobOutcome::succeeded: return JobStatus::succeeded;
        case JobOutcome::failed: return JobStatus::failed;
        case JobOutcome::skipped: break;
    }
    return JobStatus::skipped;
}

// `finished` matches batches whose finished_at is set and before the cutoff. `unfinished` matches
// batches never finished and created before the cutoff. `cancelled` matches batches with
// cancelled_at set and created before the cutoff, whether finished or not.
expr::Condition prune_condition(PruneKind kind, Timestamp cutoff) {
    auto before = [&](std::string_view column) {
        return expr::Expr(expr::col(column)).compare(cutoff, expr::CompareOp::lt);
    };
    switch (kind) {
        case PruneKind::finished:
            return expr::Expr(expr::col("finished_at")).is_null().not_().and_(before("finished_at"));
        case PruneKind::unfinished: return expr::Expr(expr::col("finished_at")).is_null().and_(before("created_at"));
        case PruneKind::cancelled: break;
    }
    return expr::Expr(expr::col("cancelled_at")).is_null().not_().and_(before("created_at"));
}

using StoredRow = std::tuple<std::optional<std::string>, std::int64_t, std::int64_t, std::int64_t, Timestamp,
                             std::optional<Timestamp>, std::optional<Timestamp>>;
using ReadBack = std::tuple<std::int64_t, std::int64_t, std::optional<Timestamp>, std::optional<Timestamp>, std::string>;

}  // namespace

// These texts are what the status column holds. Both writes and status filters go through this
// function, so changing a text changes which existing rows match.
std::string_view status_text(JobStatus status) noexcept {
    switch (status) {
        case JobStatus::pending: return "pending";
        case JobStatus::succeeded: return "succeeded";
        case JobStatus::failed: return "failed";
        case JobStatus::skipped: break;
    }
    return "skipped";
}

// A parse failure becomes an internal error carrying the JSON error text.
Result<Options> decode_options(std::string_view text) {
    auto options = json::from_json_text<Options>(text);
    if (!options) {
        return std::unexpected(error::Error::internal(fmt::format("a batch's options couldn't be read: {}", options.error())));
    }
    return std::move(*options);
}

BatchStore::BatchStore(db::AnyConnection connection, std::string table, std::string members_table)
    : connection_(std::move(connection)), table_(std::move(table)), members_table_(std::move(members_table)) {}

Result<BatchStore> BatchStore::of(const QueueManager& manager) {
    auto databases = database::database_manager(manager.services());
    if (!databases) return std::unexpected(std::move(databases).error());
    const config::queue::Batches& settings = manager.config().batches;
    // A configured batch connection name takes precedence; otherwise the default connection is
    // used. Both table names come from the same batches settings.
    auto connection = settings.connection ? (*databases)->connection(*settings.connection) : (*databases)->default_connection();
    if (!connection) return std::unexpected(std::move(connection).error());
    return BatchStore(std::move(*connection), settings.table, settings.jobs_table);
}

db::builder::Builder BatchStore::batch_query(const BatchId& batch) const {
    return connection_.table(table_).filter(expr::col("id").eq(batch.to_string()));
}

db::builder::Builder BatchStore::members_query(const BatchId& batch) const {
    return connection_.table(members_table_).filter(expr::col("batch_id").eq(batch.to_string()));
}

task::Task<Result<Created>> BatchStore::create(const BatchSpec& spec) const {
    // The existence check runs before the transaction opens. An ID that is already present returns
    // already_exists and writes nothing.
    auto existing = batch_query(spec.id).write().count();
    auto found = co_await std::move(existing);
    if (!found) co_return std::unexpected(std::move(found).error());
    if (*found > 0) co_return Created::already_exists;
    std::vector<job::JobId> members = member_ids(spec);
    // Options are encoded before any write, so an encoding failure leaves both tables untouched.
    auto options = json::to_json_text(spec.options);
    if (!options) {
        co_return std::unexpected(error::Error::internal(fmt::format("the batch couldn't be encoded: {}", options.error())));
    }
    // Read here because `members` is moved into the transaction body below.
    const bool empty = members.empty();
    auto inserting = db::run_in_transaction(connection_, [&](const db::AnyTransaction&) {
        return create_rows(spec, std::move(members), std::move(*options));
    });
    auto inserted = co_await std::move(inserting);
    if (!inserted) co_return std::unexpected(std::move(inserted).error());
    // A spec with no member jobs is stored already finished and reported as finished.
    co_return empty ? Created::finished : Created::pending;
}

task::Task<Result<>> BatchStore::create_rows(const BatchSpec& spec, std::vector<job::JobId> members,
                                             std::string options) const {
    const Timestamp now = to_timestamp(clock::timestamp_now());
    // Total and pending both start at the member count, and failed starts at zero. finished_at is
    // set to the creation time only when there are no members.
    auto row = Values()
                   .set("id", spec.id.to_string())
                   .set("name", spec.name ? DbValue(*spec.name) : DbValue::text_null())
                   .set("total_jobs", stored_count(members.size()))
                   .set("pending_jobs", stored_count(members.size()))
                   .set("failed_jobs", std::int64_t{0})
                   .set("options", std::move(options))
                   .set("created_at", now)
                   .set("finished_at", members.empty() ? DbValue(now)
                                                       : no_time());
    auto insert = connection_.table(table_).insert(std::move(row));
    auto inserted = co_await std::move(insert);
    if (!inserted) co_return std::unexpected(std::move(inserted).error());
    // Member rows are inserted after the batch row, all with pending status.
    auto rows = insert_members(spec.id, members);
    co_return co_await std::move(rows);
}

task::Task<Result<>> BatchStore::insert_members(BatchId batch, const std::vector<job::JobId>& members) const {
    const std::string batch_text = batch.to_string();
    // Runs one multi-row insert per chunk. With kChunk + 1 members there are two inserts, one of
    // kChunk rows and one of a single row. An empty list runs no insert.
    for (std::size_t from = 0; from < members.size(); from += kChunk) {
        std::vector<Values> rows;
        for (std::size_t index = from; index < std::min(members.size(), from + kChunk); ++index) {
            rows.push_back(Values()
                               .set("batch_id", batch_text)
                               .set("job_id", members[index].to_string())
                               .set("status", status_text(JobStatus::pending)));
        }
        auto insert = connection_.table(members_table_).insert_rows(std::move(rows));
        auto inserted = co_await std::move(insert);
        if (!inserted) co_return std::unexpected(std::move(inserted).error());
    }
    co_return Result<>{};
}

task::Task<Result<Options>> BatchStore::add(BatchId batch, std::vector<job::JobId> members) const {
    // The counter update, the member inserts and the options read all happen in one transaction,
    // through add_rows.
    auto adding = db::run_in_transaction(connection_, [&](const db::AnyTransaction&) {
        return add_rows(batch, std::move(members));
    });
    co_return co_await std::move(adding);
}

task::Task<Result<Options>> BatchStore::add_rows(BatchId batch, std::vector<job::JobId> members) const {
    const std::int64_t count = stored_count(members.size());
    // Total and pending grow by the new count. finished_at is cleared even when the list is empty,
    // so a finished batch is reopened.
    auto update = batch_query(batch).update(Values()
                                                .set("total_jobs", shifted_by("total_jobs", count))
                                                .set("pending_jobs", shifted_by("pending_jobs", count))
                                                .set("finished_at", no_time()));
    auto updated = co_await std::move(update);
    if (!updated) co_return std::unexpected(std::move(updated).error());
    // No matched row means the batch ID is unknown. This is reported as an internal error before
    // any member row is inserted.
    if (*updated == 0) {
        co_return std::unexpected(error::Error::internal(fmt::format("the batch `{}` doesn't exist", batch.to_string())));
    }
    auto rows = insert_members(batch, members);
    auto inserted = co_await std::move(rows);
    if (!inserted) co_return std::unexpected(std::move(inserted).error());
    auto read = batch_query(batch).select("options").first_as<std::string>();
    auto options = co_await std::move(read);
    if (!options) co_return std::unexpected(std::move(options).error());
    // When no options value is read, "{}" is decoded, giving default options.
    co_return decode_options(*options ? **options : std::string("{}"));
}

task::Task<Result<std::uint64_t>> BatchStore::set_member_status(BatchId batch, job::JobId member, JobStatus expected,
                                                                JobStatus status) const {
    // The status test makes this a compare-and-set. The row changes only if it is still in
    // `expected`, and the returned count is 0 when it was not.
    auto update = members_query(batch)
                      .filter(expr::col("job_id").eq(member.to_string()).and_(expr::col("status").eq(status_text(expected))))
                      .update(Values().set("status", status_text(status)));
    co_return co_await std::move(update);
}

task::Task<Result<std::uint64_t>> BatchStore::move_members(BatchId batch, const std::vector<job::JobId>& members,
                                                           JobStatus from, JobStatus to) const {
    std::uint64_t moved = 0;
    // Each chunk is its own UPDATE with an IN list of at most kChunk IDs. Only rows still in
    // `from` change, and the changed counts are summed.
    for (std::size_t start = 0; start < members.size(); start += kChunk) {
        auto update = members_query(batch)
                          .filter(expr::col("status").eq(status_text(from)).and_(one_of("job_id", chunk_texts(members, start))))
                          .update(Values().set("status", status_text(to)));
        auto changed = co_await std::move(update);
        if (!changed) co_return std::unexpected(std::move(changed).error());
        moved += *changed;
    }
    co_return moved;
}

task::Task<Result<std::optional<Recorded>>> BatchStore::record(BatchId batch, job::JobId member, JobOutcome outcome,
                                                               std::vector<job::JobId> rest,
                                                               std::vector<job::JobId> added) const {
    auto recording = db::run_in_transaction(connection_, [&](const db::AnyTransaction&) {
        return record_rows(batch, member, outcome, std::move(rest), std::move(added));
    });
    co_return co_await std::move(recording);
}

task::Task<Result<std::optional<Recorded>>> BatchStore::record_rows(BatchId batch, job::JobId member, JobOutcome outcome,
                                                                    std::vector<job::JobId> rest,
                                                                    std::vector<job::JobId> added) const {
    // The first statement writes, so the transaction holds the write lock from its start.
    auto own = set_member_status(batch, member, JobStatus::pending, outcome_status(outcome));
    // Moves the member from pending to its outcome's status. A member that already left pending
    // matches nothing, and settled_rows stays 0.
    auto set = co_await std::move(own);
    if (!set) co_return std::unexpected(std::move(set).error());
    std::int64_t settled_rows = static_cast<std::int64_t>(*set);
    bool revived = false;
    // A success reported for a member stored as failed flips it to succeeded. That flip is a
    // revival.
    if (outcome == JobOutcome::succeeded && settled_rows == 0) {
        auto revival = set_member_status(batch, member, JobStatus::failed, JobStatus::succeeded);
        auto revived_rows = co_await std::move(revival);
        if (!revived_rows) co_return std::unexpected(std::move(revived_rows).error());
        revived = *revived_rows > 0;
    }
    std::int64_t skipped = 0;
    std::int64_t restored = 0;
    // A failed or skipped outcome moves the still-pending links in `rest` to skipped. A revival
    // moves those skipped links back to pending.
    if (outcome != JobOutcome::succeeded) {
        auto moving = move_members(batch, rest, JobStatus::pending, JobStatus::skipped);
        auto moved = co_await std::move(moving);
        if (!moved) co_return std::unexpected(std::move(moved).error());
        skipped = static_cast<std::int64_t>(*moved);
    } else if (revived) {
        auto moving = move_members(batch, rest, JobStatus::skipped, JobStatus::pending);
        auto moved = co_await std::move(moving);
        if (!moved) co_return std::unexpected(std::move(moved).error());
        restored = static_cast<std::int64_t>(*moved);
    }
    // A revival counts as one settled member, even though the first update matched nothing.
    if (revived) settled_rows = 1;
    // When nothing changed, as with a repeated report, no counters move and the caller gets no
    // Recorded.
    if (settled_rows == 0 && skipped == 0) co_return std::nullopt;

    // Links added by the job join the batch only when the job succeeded.
    if (outcome != JobOutcome::succeeded) added.clear();
    auto registering = insert_members(batch, added);
    auto registered = co_await std::move(registering);
    if (!registered) co_return std::unexpected(std::move(registered).error());

    const std::int64_t added_count = stored_count(added.size());
    std::int64_t failed_delta = 0;
    std::int64_t settled = 0;
    // A failed member stays counted in pending_jobs and is also counted in failed_jobs. So a
    // failure raises failed_jobs without lowering pending. A revival lowers failed_jobs by one and
    // lets the member leave pending.
    switch (outcome) {
        case JobOutcome::succeeded:
            failed_delta = revived ? -1 : 0;
            settled = settled_rows;
            break;
        case JobOutcome::failed: failed_delta = settled_rows; break;
        case JobOutcome::skipped: settled = settled_rows; break;
    }
    // Pending drops by `decrement`. A first success that adds 2 links gives 0 + 1 - 0 - 2 = -1, so
    // pending rises by one. A failure that skips 3 pending links gives 3 + 0 - 0 - 0 = 3. Reviving
    // that member later gives 0 + 1 - 3 - 0 = -2.
    const std::int64_t decrement = skipped + settled - restored - added_count;
    auto counting = batch_query(batch).update(Values()
                                                  .set("total_jobs", shifted_by("total_jobs", added_count))
                                                  .set("pending_jobs", shifted_by("pending_jobs", -decrement))
                                                  .set("failed_jobs", shifted_by("failed_jobs", failed_delta)));
    auto counted = co_await std::move(counting);
    if (!counted) co_return std::unexpected(std::move(counted).error());

    // Column order matches ReadBack. The values read are those after the counter update.
    auto reading = batch_query(batch).select({"pending_jobs", "failed_jobs", "cancelled_at", "finished_at", "options"})
                       .first_as<ReadBack>();
    auto row = co_await std::move(reading);
    if (!row) co_return std::unexpected(std::move(row).error());
    // If the batch row is gone, the call ends without a result.
    if (!*row) co_return std::nullopt;
    auto& [pending, failed, cancelled_at, finished_at, options_text] = **row;
    // The values before the update are recovered from the deltas. For example, with pending 4 and
    // decrement 3, pending was 7 before.
    const std::int64_t pending_before = pending + decrement;
    const std::int64_t failed_before = failed - failed_delta;
    bool cancelled = cancelled_at.has_value();
    const bool was_finished = finished_at.has_value();
    auto options = decode_options(options_text);
    if (!options) co_return std::unexpected(std::move(options).error());
    const Timestamp now = to_timestamp(clock::timestamp_now());

    // Only a failure that actually moved this member out of pending counts as new.
    const bool new_failure = outcome == JobOutcome::failed && settled_rows > 0;
    // Unless failures are allowed, a new failure cancels the batch. A batch that is already
    // cancelled keeps its existing time.
    if (new_failure && !options->allow_failures && !cancelled) {
        auto cancelling = batch_query(batch).update(Values().set("cancelled_at", now));
        auto cancelled_rows = co_await std::move(cancelling);
        if (!cancelled_rows) co_return std::unexpected(std::move(cancelled_rows).error());
        cancelled = true;
    }
    // Because failed members stay in pending, pending minus failed is the number of members still
    // awaiting an outcome. At zero the batch is settled.
    const bool all_settled = pending - failed == 0;
    // finished_at is written only on a change. It is set to now when the batch settles and cleared
    // when a revival reopens it.
    if (all_settled != was_finished) {
        auto finishing = batch_query(batch).update(Values().set(
            "finished_at", all_settled ? DbValue(now) : no_time()));
        auto finished_rows = co_await std::move(finishing);
        if (!finished_rows) co_return std::unexpected(std::move(finished_rows).error());
    }
    Recorded recorded;
    recorded.options = std::move(*options);
    // Completed means this call took pending from at least one to zero without a cancellation. Any
    // remaining failed member keeps pending above zero.
    recorded.completed = !cancelled && pending_before >= 1 && pending == 0;
    // first_failure is true only for the new failure that took failed_jobs up from zero.
    recorded.first_failure = new_failure && failed_before == 0;
    // `finished` reports the transition, not the state, so it is true only in the call that
    // settles the batch.
    recorded.finished = all_settled && !was_finished;
    recorded.cancelled = cancelled;
    co_return recorded;
}

task::Task<Result<>> BatchStore::cancel(BatchId batch) const {
    // Only an uncancelled batch is updated, so the first cancellation time is kept. An unknown ID
    // or a repeated cancel still returns success.
    auto update = batch_query(batch)
                      .filter(expr::Expr(expr::col("cancelled_at")).is_null())
                      .update(Values().set("cancelled_at", to_timestamp(clock::timestamp_now())));
    auto updated = co_await std::move(update);
    if (!updated) co_return std::unexpected(std::move(updated).error());
    co_return Result<>{};
}

task::Task<Result<std::vector<job::JobId>>> BatchStore::failed_job_ids(BatchId batch) const {
    // IDs come back sorted by their text. A single stored ID that fails to parse fails the whole
    // call.
    auto select = members_query(batch).write().filter(expr::col("status").eq(status_text(JobStatus::failed)))
                      .select("job_id").order_by("job_id").get_as<std::string>();
    auto texts = co_await std::move(select);
    if (!texts) co_return std::unexpected(std::move(texts).error());
    std::vector<job::JobId> ids;
    ids.reserve(texts->size());
    for (const std::string& text : *texts) {
        auto id = job::parse_job_id(text);
        if (!id) {
            co_return std::unexpected(error::Error::internal(
                fmt::format("the batch `{}` has an invalid job ID `{}`: {}", batch.to_string(), text, id.error())));
        }
        ids.push_back(*id);
    }
    co_return ids;
}

task::Task<Result<std::optional<Batch>>> BatchStore::find(BatchId batch) const {
    // Column order matches StoredRow.
    auto select = batch_query(batch).write()
                      .select({"name", "total_jobs", "pending_jobs", "failed_jobs", "created_at", "cancelled_at", "finished_at"})
                      .first_as<StoredRow>();
    auto row = co_await std::move(select);
    if (!row) co_return std::unexpected(std::move(row).error());
    if (!*row) co_return std::nullopt;
    auto& [name, total, pending, failed, created_at, cancelled_at, finished_at] = **row;
    // A negative stored count reads as zero when turned into an unsigned count.
    auto count = [](std::int64_t stored) { return static_cast<std::uint64_t>(std::max<std::int64_t>(stored, 0)); };
    auto instant = [](const std::optional<Timestamp>& stored) -> std::optional<clock::Instant> {
        if (!stored) return std::nullopt;
        return to_instant(*stored);
    };
    co_return Batch(batch, std::move(name), Batch::Counts{count(total), count(pending), count(failed)}, to_instant(created_at),
                    instant(cancelled_at), instant(finished_at));
}

task::Task<Result<std::uint64_t>> BatchStore::prune(PruneKind kind, clock::Instant cutoff) const {
    const Timestamp before = to_timestamp(cutoff);
    std::uint64_t total = 0;
    // Each round selects up to kChunk matching batch IDs in ID order and deletes them in a
    // transaction of their own. The loop ends when a select finds no IDs, and it returns the
    // number of batch rows deleted.
    while (true) {
        auto select = connection_.table(table_).write().filter(prune_condition(kind, before)).select("id").order_by("id")
                          .limit(kChunk).get_as<std::string>();
        auto ids = co_await std::move(select);
        if (!ids) co_return std::unexpected(std::move(ids).error());
        if (ids->empty()) co_return total;
        auto deleting = db::run_in_transaction(connection_, [&](const db::AnyTransaction&) {
            return delete_batches(std::move(*ids));
        });
        auto deleted = co_await std::move(deleting);
        if (!deleted) co_return std::unexpected(std::move(deleted).error());
        total += *deleted;
    }
}

task::Task<Result<std::uint64_t>> BatchStore::delete_batches(std::vector<std::string> ids) const {
    // Member rows are deleted first, then batch rows. The returned count covers batch rows only.
    auto members = connection_.table(members_table_).filter(one_of("batch_id", ids)).delete_();
    auto removed = co_await std::move(members);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    auto batches = connection_.table(table_).filter(one_of("id", ids)).delete_();
    co_return co_await std::move(batches);
}

}  // namespace halvern::queue::batch::store
