/*
 * Creates four queue tables in a fixed order within the migration's transaction: jobs,
 * failed_jobs, job_batches and job_batch_jobs. Each creation is awaited and checked before the
 * next one starts, and the first failed result is returned at once, so the later tables are
 * skipped.
 */
#include <halvern/db/migrations.hpp>

// The tables of the database queue: queued jobs, the worker's record of failed jobs, and job
// batches with the jobs of each batch.
HALVERN_MIGRATION(migrate, tx) {
    using halvern::db::schema::blueprint::Blueprint;
    auto jobs = tx.schema().create("jobs", [](Blueprint& table) {
        table.id();
        table.string("queue").index();
        table.long_text("payload");
        // The default is given as an integer expression, so new rows start at zero attempts.
        table.integer("attempts").default_(halvern::db::builder::expr::Expr(std::int64_t{0}));
        table.timestamp("reserved_at").nullable();
        table.timestamp("available_at");
        table.timestamp("created_at");
    });
    auto created = co_await std::move(jobs);
    if (!created) co_return created;
    auto failed = tx.schema().create("failed_jobs", [](Blueprint& table) {
        table.id();
        table.string("job_id").length(36).unique();
        table.string("connection");
        table.string("queue");
        table.long_text("payload");
        table.long_text("error");
        table.timestamp("failed_at");
        table.index({"connection", "queue", "failed_at"});
    });
    // The same result variable is reused for each step; only the last creation's result is
    // returned directly.
    created = co_await std::move(failed);
    if (!created) co_return created;
    auto batches = tx.schema().create("job_batches", [](Blueprint& table) {
        table.string("id").length(36).primary();
        table.string("name").nullable();
        table.integer("total_jobs");
        table.integer("pending_jobs");
        table.integer("failed_jobs");
        table.long_text("options");
        table.timestamp("created_at");
        table.timestamp("cancelled_at").nullable();
        table.timestamp("finished_at").nullable();
    });
    created = co_await std::move(batches);
    if (!created) co_return created;
    auto batch_jobs = tx.schema().create("job_batch_jobs", [](Blueprint& table) {
        table.string("batch_id").length(36);
        table.string("job_id").length(36);
        table.string("status").length(16);
        // A composite primary key over batch and job allows only one row per job in each batch.
        table.primary({"batch_id", "job_id"});
    });
    co_return co_await std::move(batch_jobs);
}
