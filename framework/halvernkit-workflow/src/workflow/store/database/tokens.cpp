/*
 * Keeps workflow wait tokens in the waits table and moves runs to their final row in the database
 * store. live_owner maps a token to the unfinished run holding it, and deletes a row left behind
 * by a finished run. register_token inserts a wait row, which may be gated on the caller's lease.
 * On a conflict it uses live_owner to tell a free token from one held by another run or by the
 * same run, and re-arms the token in the last case. finish updates the run row, clears step data
 * when purging, deletes the run's wait rows and, unless the run failed with its data kept, its
 * stored resume values.
 */
#include "workflow/store/database/rows.hpp"

#include <fmt/format.h>

namespace halvern::workflow::store::database::rows {

namespace {

using db::builder::execute::Conflict;
using db::builder::execute::Operation;

// waits WHERE token = T AND run_id = R.
Builder registration_of(const Access& access, const std::string& token, const std::string& run) {
    // Filtering on both token and run makes a delete or update touch only this run's row, never a
    // row another run registered for the same token.
    return access.table(access.tables.waits).filter(expr::col("token").eq(token)).filter(expr::col("run_id").eq(run));
}

}  // namespace

task::Task<Result<TokenOwner>> live_owner(Access access, std::string token) {
    // Reads run_id from the first wait row for the token; the inner optional is empty when no row
    // matches, meaning no run holds the token.
    auto lookup = access.table(access.tables.waits).filter(expr::col("token").eq(token)).limit(1).value<std::string>("run_id");
    auto owner = co_await std::move(lookup);
    if (!owner) co_return std::unexpected(std::move(owner).error());
    if (!*owner) co_return TokenOwner(NoOwner{});
    // A row counts as ownership only while its run is still unfinished.
    auto check = access.runs().filter(access.unfinished(**owner)).exists();
    auto alive = co_await std::move(check);
    if (!alive) co_return std::unexpected(std::move(alive).error());
    if (*alive) co_return TokenOwner(Owner{std::move(**owner)});
    // The holder has finished, so its leftover row is removed and the token reported free; the run
    // filter spares a row since registered by another run.
    auto removal = registration_of(access, token, **owner).delete_();
    if (auto removed = co_await std::move(removal); !removed) co_return std::unexpected(std::move(removed).error());
    co_return TokenOwner(NoOwner{});
}

task::Task<Result<Registration>> register_token(Access access, RunId id, std::string token,
                                                std::optional<std::uint32_t> number, std::optional<std::string> lease) {
    const std::string run = id_text(id);
    // The 32-bit count widens to the column's 64-bit type; no count is stored as NULL.
    const std::optional<std::int64_t> wanted = number ? std::optional<std::int64_t>(*number) : std::nullopt;
    // Each pass inserts and then either returns or, when live_owner finds the token free (possibly
    // after deleting a stale row), tries the insert again; kAttempts bounds how often that race
    // can repeat.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::uint64_t inserted = 0;
        if (lease) {
            // The row is inserted only while the run holds the lease, checked inside the insert.
            Builder owner = access.runs()
                                .filter(expr::col("id").eq(run))
                                .filter(expr::col("status").eq("running"))
                                .filter(expr::col("lease_token").eq(*lease))
                                .shared_lock();
            // The lease query's select list is swapped for literal values, so it yields one row of
            // (token, run, number, NULL resumed_at) when the run is running under this lease and
            // no rows otherwise.
            owner.query().columns = {expr::Selection(expr::Expr(token)), expr::Selection(expr::Expr(run)),
                                     expr::Selection(expr::Expr(wanted)),
                                     expr::Selection(expr::Expr(std::optional<db::neutral::Timestamp>{}))};
            // Insert-from-select with conflicts ignored: a conflicting row or an unheld lease both
            // leave the inserted count at zero.
            auto insert = Access::execute(owner, Operation::InsertUsing{
                                                     expr::Source::table(access.tables.waits),
                                                     {expr::col("token"), expr::col("run_id"), expr::col("number"),
                                                      expr::col("resumed_at")},
                                                     std::move(owner.query()), Conflict{Conflict::Ignore{}}});
            auto done = co_await std::move(insert);
            if (!done) co_return std::unexpected(std::move(done).error());
            inserted = *done;
        } else {
            std::vector<Values> row;
            row.push_back(Values()
                              .set("token", token)
                              .set("run_id", run)
                              .set("number", wanted)
                              .set("resumed_at", std::optional<db::neutral::Timestamp>{}));
            auto insert = access.table(access.tables.waits).insert_rows(std::move(row), Conflict{Conflict::Ignore{}});
            auto done = co_await std::move(insert);
            if (!done) co_return std::unexpected(std::move(done).error());
            inserted = *done;
        }
        if (inserted > 0) co_return Registration(Registered{});
        // Under a lease a zero count may mean the lease is gone rather than a conflict, so that is
        // checked first and reported as NoLease.
        if (lease) {
            auto check = access.holds_lease(id, *lease);
            auto held = co_await std::move(check);
            if (!held) co_return std::unexpected(std::move(held).error());
            if (!*held) co_return Registration(NoLease{});
        }
        auto finding = live_owner(access, token);
        auto owner = co_await std::move(finding);
        if (!owner) co_return std::unexpected(std::move(owner).error());
        const Owner* found = std::get_if<Owner>(&*owner);
        // No live owner remains, so the next pass retries the insert.
        if (found == nullptr) continue;
        // Another run holds the token; its stored text id is parsed back into a RunId for TakenBy.
        if (found->run != run) {
            auto holder = parse_id(found->run);
            if (!holder) co_return std::unexpected(std::move(holder).error());
            co_return Registration(TakenBy{*holder});
        }
        // The token already belongs to this run: its row is re-armed with the new count and a
        // cleared resumed_at, guarded by the lease when one is given.
        Builder mine = registration_of(access, token, run);
        if (lease) mine = std::move(mine).filter(access.lease_held(id, *lease));
        auto rearm = std::move(mine).update(
            Values().set("number", wanted).set("resumed_at", std::optional<db::neutral::Timestamp>{}));
        auto changed = co_await std::move(rearm);
        if (!changed) co_return std::unexpected(std::move(changed).error());
        // No row changed under a lease: a lost lease yields NoLease, while a held one still
        // reports Registered.
        if (*changed == 0 && lease) {
            auto check = access.holds_lease(id, *lease);
            auto held = co_await std::move(check);
            if (!held) co_return std::unexpected(std::move(held).error());
            if (!*held) co_return Registration(NoLease{});
        }
        co_return Registration(Registered{});
    }
    // Reached only when every pass found the token free and then lost the insert again.
    co_return std::unexpected(
        error::Error::internal(fmt::format("the workflow token `{}` changed hands too often to claim", token)));
}

task::Task<Result<bool>> finish(Access access, StoredRun record, std::vector<std::string_view> allowed,
                                std::optional<std::string> lease) {
    const std::string run = id_text(record.id);
    // A finished row has no wake time, lease or unique key; clearing unique_key lets a new run
    // take that key.
    Values changes = Values()
                         .set("status", to_text(record.status))
                         .set("output", record.output)
                         .set("error", record.error)
                         .set("wake_at", std::optional<db::neutral::Timestamp>{})
                         .set("finished_at", to_db(record.finished_at))
                         .set("leased_until", std::optional<db::neutral::Timestamp>{})
                         .set("lease_token", std::optional<std::string>{})
                         .set("unique_key", std::optional<std::string>{});
    // The purge lands with the finish, so no failure between them leaves a finished run its data.
    if (record.purge_data) changes = std::move(changes).set("input", record.input).set("context", record.context);
    // The update lands only if the status is one of allowed and, when a lease is given, it still
    // matches; a zero count returns false before any other table is touched.
    Builder target = access.run(record.id).filter(expr::Expr::in_list(expr::col("status"), allowed));
    if (lease) target = std::move(target).filter(expr::col("lease_token").eq(*lease));
    auto update = std::move(target).update(std::move(changes));
    auto changed = co_await std::move(update);
    if (!changed) co_return std::unexpected(std::move(changed).error());
    if (*changed == 0) co_return false;
    // Purged runs keep their step rows but lose each step's output and error.
    if (record.purge_data) {
        auto purge = access.table(access.tables.steps)
                         .filter(expr::col("run_id").eq(run))
                         .update(Values().set("output", std::optional<std::string>{}).set("error", std::optional<std::string>{}));
        if (auto purged = co_await std::move(purge); !purged) co_return std::unexpected(std::move(purged).error());
    }
    const std::string ids[] = {run};
    auto registrations = access.table(access.tables.waits).filter(in_texts("run_id", ids)).delete_();
    if (auto removed = co_await std::move(registrations); !removed) co_return std::unexpected(std::move(removed).error());
    // Resume values are kept only for a failed run whose data isn't purged, the same rule the
    // memory store's finish applies.
    if (record.status != Status::failed || record.purge_data) {
        auto values = access.table(access.tables.resumes).filter(in_texts("run_id", ids)).delete_();
        if (auto removed = co_await std::move(values); !removed) co_return std::unexpected(std::move(removed).error());
    }
    co_return true;
}

}  // namespace halvern::workflow::store::database::rows
