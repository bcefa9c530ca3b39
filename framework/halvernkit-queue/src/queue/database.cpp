/*
 * Stores queued jobs as rows of a database table, and failed jobs in a second table, through the
 * query builder. A row is ready when it is unreserved and due, or when its reservation is older
 * than the lapse. `DatabaseQueue::reserve_job` claims a ready row with a conditional update that
 * bumps `attempts` and stamps `reserved_at`, then hands back a `DatabaseJob`. That job's later
 * renew, release and delete all filter on the id and the attempts value it was claimed with, so
 * once another worker reclaims the row they change nothing and report the job as lost. Instants
 * become `Timestamp` values through integer arithmetic that floors toward the past and saturates
 * on overflow.
 */
#include <halvern/queue/database.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/container/services.hpp>
#include <halvern/db/builder/execute.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/civil.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <tuple>

namespace halvern::queue::database {

namespace {

namespace expr = db::builder::expr;
using db::builder::Values;
using db::neutral::Timestamp;

// A reservation lapses this long after it was taken or last renewed.
constexpr std::chrono::seconds kLapse{60};
// Rows of one insert of `push_many`: 5 bound values each, far below SQLite's bound-parameter limit.
constexpr std::size_t kInsertRows = 500;
// Number of candidates read per pass of `reserve_job`; when every one of them is lost to other
// workers, the pass is repeated with a fresh read.
constexpr std::size_t kCandidates = 5;

// In integers: through chrono durations the earliest instant's whole seconds overflow.
Timestamp to_timestamp(clock::Instant instant) {
    constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
    const std::int64_t since = instant.time_since_epoch().count();
    std::int64_t seconds = since / kNanosPerSecond;
    std::int64_t nanoseconds = since % kNanosPerSecond;
    // The split floors toward the past so `nanoseconds` stays in [0, 1e9): -1.5 s first gives
    // seconds -1 and nanoseconds -500000000, which becomes seconds -2 and nanoseconds 500000000.
    if (nanoseconds < 0) {
        nanoseconds += kNanosPerSecond;
        --seconds;
    }
    return Timestamp{seconds, static_cast<std::uint32_t>(nanoseconds)};
}

// Rebuilds the instant by adding the whole seconds and the nanosecond remainder, reversing the
// split done by `to_timestamp`.
clock::Instant to_instant(const Timestamp& timestamp) {
    return clock::Instant(std::chrono::seconds(timestamp.seconds) + std::chrono::nanoseconds(timestamp.nanoseconds));
}

// `now` moved by `offset`, saturating at the ends of the representable instants.
Timestamp shifted(clock::Instant now, std::chrono::nanoseconds offset) {
    std::int64_t moved = 0;
    // On overflow the count pins to the most negative or most positive value, chosen by the sign
    // of `offset`, so a huge delay yields the latest representable instant instead of wrapping
    // into the past.
    if (__builtin_add_overflow(now.time_since_epoch().count(), offset.count(), &moved)) {
        moved = offset.count() < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return to_timestamp(clock::Instant(std::chrono::nanoseconds(moved)));
}

// A row is ready in two cases: it is unreserved and its `available_at` is at or before `now`, or
// its `reserved_at` is at least `kLapse` old, which hands abandoned reservations back whatever
// `available_at` says. With now at t = 1000 s, a row reserved at t = 930 s is ready again, while
// one reserved at t = 950 s isn't.
expr::Condition ready_at(clock::Instant now) {
    auto unreserved = expr::Expr(expr::col("reserved_at")).is_null().and_(
        expr::Expr(expr::col("available_at")).compare(to_timestamp(now), expr::CompareOp::le));
    auto lapsed = expr::Expr(expr::col("reserved_at")).compare(shifted(now, -kLapse), expr::CompareOp::le);
    return std::move(unreserved).or_(std::move(lapsed));
}

expr::Condition on_queue(const std::string& queue) { return expr::col("queue").eq(queue); }

// Brings a database attempts count into `uint32_t` range: negative counts become 0 and counts
// above the type's maximum become that maximum.
std::uint32_t clamp_attempts(std::int64_t attempts) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(attempts, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Builds a fresh job row with `attempts` at 0 and `reserved_at` not set, so the row counts as
// unreserved and becomes ready once `available_at` passes.
Values job_row(const std::string& queue, std::string payload, Timestamp available, Timestamp created) {
    return Values()
        .set("queue", queue)
        .set("payload", std::move(payload))
        .set("attempts", std::int32_t{0})
        .set("available_at", available)
        .set("created_at", created);
}

// Turns one failed-jobs row into a `FailedJob`; a `job_id` text that `parse_job_id` rejects
// becomes an internal error instead of a record.
Result<FailedJob> to_failed_job(std::tuple<std::string, std::string, std::string, std::string, std::string, Timestamp> row) {
    auto& [job_id, connection, queue, payload, error, failed_at] = row;
    auto id = job::parse_job_id(job_id);
    if (!id) {
        return std::unexpected(error::Error::internal(fmt::format("the failed job ID `{}` isn't a job ID: {}", job_id, id.error())));
    }
    return FailedJob{std::move(connection), std::move(queue), std::move(payload), std::move(error), *id, to_instant(failed_at)};
}

// The column order must match `FailedRow` and the tuple unpacked in `to_failed_job`.
db::builder::Builder failed_columns(db::builder::Builder table) {
    return std::move(table).select({"job_id", "connection", "queue", "payload", "error", "failed_at"});
}

using FailedRow = std::tuple<std::string, std::string, std::string, std::string, std::string, Timestamp>;

}  // namespace

// Fetches the database manager from the application's service container; a builder without a
// container and a container without a manager both give the same internal error.
Result<std::shared_ptr<db::DatabaseManager>> database_manager(const container::services::Builder& app) {
    std::shared_ptr<db::DatabaseManager> databases;
    if (auto container = container::services::Services::from(app)) databases = container->get<db::DatabaseManager>();
    if (!databases) return std::unexpected(error::Error::internal("the database queue needs the database manager"));
    return databases;
}

DatabaseJob::DatabaseJob(db::builder::Builder table, std::int64_t id, std::string queue, std::string payload,
                         std::uint32_t attempts)
    : table_(std::move(table)), id_(id), queue_(std::move(queue)), payload_(std::move(payload)), attempts_(attempts) {}

// Narrows the table to this job's row as claimed: the id plus the attempts count written by the
// claim. A reclaim by another worker increments `attempts`, so any update or delete through this
// filter then matches no row.
db::builder::Builder DatabaseJob::mine() const {
    return table_.clone().filter(
        expr::col("id").eq(id_).and_(expr::col("attempts").eq(static_cast<std::int64_t>(attempts_))));
}

// Refreshes `reserved_at` to now so the reservation doesn't lapse. Returns true when no row
// changed, meaning the job was lost: it was deleted, reclaimed, or released, since a released row
// has a null `reserved_at`.
task::Task<Result<bool>> DatabaseJob::renew() {
    auto update = mine().filter(expr::Expr(expr::col("reserved_at")).is_null().not_())
                      .update(Values().set("reserved_at", to_timestamp(clock::timestamp_now())));
    auto changed = co_await std::move(update);
    if (!changed) co_return std::unexpected(std::move(changed).error());
    co_return *changed == 0;
}

// Deletes the claimed row; true means nothing was deleted because the row was already gone or had
// been claimed again.
task::Task<Result<bool>> DatabaseJob::delete_() {
    auto removal = mine().delete_();
    auto removed = co_await std::move(removal);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    co_return *removed == 0;
}

// Hands the row back by clearing the reservation and making it due `delay` from now, saturated by
// `shifted`. The attempts count is kept, so the next claim goes on counting from it. As with
// renew, true means the job was lost.
task::Task<Result<bool>> DatabaseJob::release(std::chrono::nanoseconds delay) {
    auto update = mine().update(Values()
                                    .set("reserved_at", std::optional<Timestamp>{})
                                    .set("available_at", shifted(clock::timestamp_now(), delay)));
    auto changed = co_await std::move(update);
    if (!changed) co_return std::unexpected(std::move(changed).error());
    co_return *changed == 0;
}

DatabaseQueue::DatabaseQueue(std::shared_ptr<db::DatabaseManager> manager, const config::queue::DatabaseQueue& settings,
                             std::size_t max_payload_bytes)
    : table_(settings.table),
      connection_(settings.connection),
      manager_(std::move(manager)),
      max_payload_bytes_(max_payload_bytes) {}

// Resolves the named connection, or the default one when none is configured, on every call, then
// targets the queue table on it.
Result<db::builder::Builder> DatabaseQueue::table() const {
    auto connection = connection_ ? manager_->connection(*connection_) : manager_->default_connection();
    if (!connection) return std::unexpected(std::move(connection).error());
    return connection->table(table_);
}

// Size is measured in bytes of the payload string; a payload exactly `max_payload_bytes_` long is
// accepted.
Result<> DatabaseQueue::check_size(const std::string& payload) const {
    if (payload.size() <= max_payload_bytes_) return {};
    return std::unexpected(error::Error::internal(
        fmt::format("a job's payload of {} bytes is longer than the {} bytes the queue table `{}` holds", payload.size(),
                    max_payload_bytes_, table_)));
}

// The table is resolved before the size check, so a connection error takes precedence over an
// oversized payload. `created_at` is set to now and `available_at` to now plus `delay`.
task::Task<Result<>> DatabaseQueue::push(std::string queue, std::string payload, std::chrono::nanoseconds delay) {
    auto table = this->table();
    if (!table) co_return std::unexpected(std::move(table).error());
    if (auto fits = check_size(payload); !fits) co_return fits;
    const clock::Instant now = clock::timestamp_now();
    auto insert = std::move(*table).insert(job_row(queue, std::move(payload), shifted(now, delay), to_timestamp(now)));
    auto inserted = co_await std::move(insert);
    if (!inserted) co_return std::unexpected(std::move(inserted).error());
    co_return Result<>{};
}

// Every payload is checked before the first insert, so one oversized payload stops the whole call
// before anything is written. All rows share one timestamp for both `available_at` and
// `created_at`, so they are all due at once.
task::Task<Result<>> DatabaseQueue::push_many(std::string queue, std::vector<std::string> payloads) {
    auto table = this->table();
    if (!table) co_return std::unexpected(std::move(table).error());
    for (const std::string& payload : payloads) {
        if (auto fits = check_size(payload); !fits) co_return fits;
    }
    const Timestamp now = to_timestamp(clock::timestamp_now());
    // Inserts in chunks of `kInsertRows`: 1200 payloads go out as rows 0-499, 500-999 and
    // 1000-1199. Each chunk clones the table builder and moves its payloads out of the vector.
    for (std::size_t from = 0; from < payloads.size(); from += kInsertRows) {
        std::vector<Values> rows;
        for (std::size_t index = from; index < std::min(payloads.size(), from + kInsertRows); ++index) {
            rows.push_back(job_row(queue, std::move(payloads[index]), now, now));
        }
        auto insert = table->clone().insert_rows(std::move(rows));
        auto inserted = co_await std::move(insert);
        if (!inserted) co_return std::unexpected(std::move(inserted).error());
    }
    co_return Result<>{};
}

// Widens the `DatabaseJob` to the driver's `ReservedJob` interface; an empty pointer passes
// through and means no job.
task::Task<Result<std::unique_ptr<driver::ReservedJob>>> DatabaseQueue::reserve(std::vector<std::string> queues) {
    auto reserving = reserve_job(std::move(queues));
    auto job = co_await std::move(reserving);
    if (!job) co_return std::unexpected(std::move(job).error());
    co_return std::unique_ptr<driver::ReservedJob>(std::move(*job));
}

// Tries the queues in the order given and returns the first job it can claim, taking rows from the
// earliest queue that has any. An empty pointer means no queue had a ready row. Within a queue,
// candidates are tried lowest id first.
task::Task<Result<std::unique_ptr<DatabaseJob>>> DatabaseQueue::reserve_job(std::vector<std::string> queues) {
    auto table = this->table();
    if (!table) co_return std::unexpected(std::move(table).error());
    for (const std::string& queue : queues) {
        while (true) {
            // `now` is taken once per pass and shared by the select and every claim in it, so they
            // agree on which rows are ready.
            const clock::Instant now = clock::timestamp_now();
            auto select = table->clone().write().filter(on_queue(queue).and_(ready_at(now))).select({"id", "attempts"})
                              .order_by("id").limit(kCandidates).get_as<std::tuple<std::int64_t, std::int64_t>>();
            auto candidates = co_await std::move(select);
            if (!candidates) co_return std::unexpected(std::move(candidates).error());
            // An empty read ends the search in this queue and moves on to the next one.
            if (candidates->empty()) break;
            for (const auto& [id, attempts] : *candidates) {
                // The claim matches the attempts read with the candidate: of several workers
                // racing for one row, exactly one updates it.
                auto claim = table->clone()
                                 .filter(expr::col("id").eq(id).and_(expr::col("attempts").eq(attempts)).and_(ready_at(now)))
                                 .update(Values()
                                             .set("attempts", expr::Expr(expr::Expr::Binary{
                                                                  expr::Expr(expr::col("attempts")), expr::BinaryOp::add,
                                                                  expr::Expr(std::int32_t{1})}))
                                             .set("reserved_at", to_timestamp(now)));
                auto claimed = co_await std::move(claim);
                if (!claimed) co_return std::unexpected(std::move(claimed).error());
                // Another worker claimed this row first, so the loop tries the next candidate.
                if (*claimed == 0) continue;
                // Reads the row back using the attempts value just written. If nothing matches,
                // the row was claimed again between the update and this read, and the candidate is
                // skipped.
                auto reread = table->clone().write()
                                  .filter(expr::col("id").eq(id).and_(expr::col("attempts").eq(attempts + 1)))
                                  .select({"queue", "payload"}).first_as<std::tuple<std::string, std::string>>();
                auto row = co_await std::move(reread);
                if (!row) co_return std::unexpected(std::move(row).error());
                if (!*row) continue;
                auto& [row_queue, payload] = **row;
                // The handle records attempts + 1, the value its own claim wrote, which its later
                // renew, release and delete filter on.
                co_return std::make_unique<DatabaseJob>(table->clone(), id, std::move(row_queue), std::move(payload),
                                                        clamp_attempts(attempts + 1));
            }
        }
    }
    co_return std::unique_ptr<DatabaseJob>();
}

// Deletes every row of the queue, reserved ones included, and returns the count the database
// reports.
task::Task<Result<std::uint64_t>> DatabaseQueue::clear(std::string queue) {
    auto table = this->table();
    if (!table) co_return std::unexpected(std::move(table).error());
    auto removal = std::move(*table).filter(on_queue(queue)).delete_();
    co_return co_await std::move(removal);
}

// Runs four separate queries that share one `now`. Ready uses `ready_at`; delayed counts
// unreserved rows that become due after now; reserved counts only reservations younger than
// `kLapse`, because lapsed ones are already counted as ready.
task::Task<Result<driver::QueueStats>> DatabaseQueue::stats(std::string queue) {
    auto table = this->table();
    if (!table) co_return std::unexpected(std::move(table).error());
    const clock::Instant now = clock::timestamp_now();
    driver::QueueStats stats;
    auto ready = table->clone().write().filter(on_queue(queue).and_(ready_at(now))).count();
    auto ready_count = co_await std::move(ready);
    if (!ready_count) co_return std::unexpected(std::move(ready_count).error());
    stats.ready = *ready_count;
    auto delayed = table->clone().write()
                       .filter(on_queue(queue).and_(expr::Expr(expr::col("reserved_at")).is_null()).and_(
                           expr::Expr(expr::col("available_at")).compare(to_timestamp(now), expr::CompareOp::gt)))
                       .count();
    auto delayed_count = co_await std::move(delayed);
    if (!delayed_count) co_return std::unexpected(std::move(delayed_count).error());
    stats.delayed = *delayed_count;
    auto reserved = table->clone().write()
                        .filter(on_queue(queue).and_(
                            expr::Expr(expr::col("reserved_at")).compare(shifted(now, -kLapse), expr::CompareOp::gt)))
                        .count();
    auto reserved_count = co_await std::move(reserved);
    if (!reserved_count) co_return std::unexpected(std::move(reserved_count).error());
    stats.reserved = *reserved_count;
    // The oldest ready job is the ready row with the lowest id; `oldest_created_at` is left
    // untouched when no row is ready.
    auto oldest = table->clone().write().filter(on_queue(queue).and_(ready_at(now))).order_by("id").select("created_at")
                      .first_as<Timestamp>();
    auto created = co_await std::move(oldest);
    if (!created) co_return std::unexpected(std::move(created).error());
    if (*created) stats.oldest_created_at = to_instant(**created);
    co_return stats;
}

// Makes the same connection choice as `DatabaseQueue::table`, applied to the failed-jobs settings.
Result<db::builder::Builder> failed_table(const db::DatabaseManager& manager, const config::queue::FailedJobsTable& settings) {
    auto connection = settings.connection ? manager.connection(*settings.connection) : manager.default_connection();
    if (!connection) return std::unexpected(std::move(connection).error());
    return connection->table(settings.table);
}

// Deletes any earlier record with the same job id before inserting, so a job that fails again
// keeps a single row holding its latest error.
task::Task<Result<>> record_failed(db::builder::Builder table, FailedJob record) {
    const std::string id = record.job_id.to_string();
    auto removal = table.clone().filter(expr::col("job_id").eq(id)).delete_();
    auto removed = co_await std::move(removal);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    auto insert = std::move(table).insert(Values()
                                              .set("job_id", id)
                                              .set("connection", std::move(record.connection))
                                              .set("queue", std::move(record.queue))
                                              .set("payload", std::move(record.payload))
                                              .set("error", std::move(record.error))
                                              .set("failed_at", to_timestamp(record.failed_at)));
    auto inserted = co_await std::move(insert);
    if (!inserted) co_return std::unexpected(std::move(inserted).error());
    co_return Result<>{};
}

// Lists records newest first by the table's `id` column; a single row with an unreadable `job_id`
// fails the whole listing.
task::Task<Result<std::vector<FailedJob>>> list_failed(db::builder::Builder table) {
    auto select = failed_columns(std::move(table)).order_by(expr::Expr(expr::col("id")).desc()).get_as<FailedRow>();
    auto rows = co_await std::move(select);
    if (!rows) co_return std::unexpected(std::move(rows).error());
    std::vector<FailedJob> records;
    records.reserve(rows->size());
    for (FailedRow& row : *rows) {
        auto record = to_failed_job(std::move(row));
        if (!record) co_return std::unexpected(std::move(record).error());
        records.push_back(std::move(*record));
    }
    co_return records;
}

// Returns nullopt when no row has that job id; only the first match is read.
task::Task<Result<std::optional<FailedJob>>> find_failed(db::builder::Builder table, job::JobId job_id) {
    auto select = failed_columns(std::move(table).write()).filter(expr::col("job_id").eq(job_id.to_string())).first_as<FailedRow>();
    auto row = co_await std::move(select);
    if (!row) co_return std::unexpected(std::move(row).error());
    if (!*row) co_return std::nullopt;
    auto record = to_failed_job(std::move(**row));
    if (!record) co_return std::unexpected(std::move(record).error());
    co_return std::move(*record);
}

// True when at least one record was deleted.
task::Task<Result<bool>> delete_failed(db::builder::Builder table, job::JobId job_id) {
    auto removal = std::move(table).filter(expr::col("job_id").eq(job_id.to_string())).delete_();
    auto removed = co_await std::move(removal);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    co_return *removed > 0;
}

// With `before`, removes only records whose `failed_at` is strictly earlier; without it, empties
// the table. Returns the deleted count.
task::Task<Result<std::uint64_t>> flush_failed(db::builder::Builder table, std::optional<clock::Instant> before) {
    if (before) table = std::move(table).filter(expr::Expr(expr::col("failed_at")).compare(to_timestamp(*before), expr::CompareOp::lt));
    auto removal = std::move(table).delete_();
    co_return co_await std::move(removal);
}

// Records the failure first and fails the job only once the record is written; if recording
// errors, `fail` isn't called and the job stays as it was.
task::Task<Result<driver::FailOutcome>> fail_into(driver::ReservedJob& job, const error::Error& error,
                                                  db::builder::Builder failed, FailedJob record) {
    auto recording = record_failed(std::move(failed), std::move(record));
    auto recorded = co_await std::move(recording);
    if (!recorded) co_return std::unexpected(std::move(recorded).error());
    auto failing = job.fail(error);
    co_return co_await std::move(failing);
}

}  // namespace halvern::queue::database

namespace halvern::queue::driver {

// Default failure handling deletes the job: a job that was already gone or reclaimed reports
// `lost`, any other reports `removed`.
task::Task<Result<FailOutcome>> ReservedJob::fail(const error::Error&) {
    auto removal = delete_();
    auto lost = co_await std::move(removal);
    if (!lost) co_return std::unexpected(std::move(lost).error());
    co_return *lost ? FailOutcome::lost : FailOutcome::removed;
}

}  // namespace halvern::queue::driver
