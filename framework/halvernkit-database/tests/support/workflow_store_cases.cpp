/*
 * Builds one golden case for each statement the workflow store issues: a name, a lambda that
 * builds the Operation with the builder, and the SQL text each dialect must compile it to. The
 * anonymous helpers hold the fixed ids, lease token, token and timestamp, and build
 * write-connection Builders over the five tables. They also turn a Builder into the Operation each
 * terminal call would hand the compiler: rows, exists, count, update, delete or insert. Shared
 * conditions such as lease_held, leased_row, finish and satisfied are reused by several cases, so
 * editing one changes every expected text that uses it. Five case lists split the statements by
 * concern, and workflow_store_groups names them.
 */
#include "db/builder/golden_cases.hpp"

#include <halvern/db/builder.hpp>
#include <halvern/db/neutral/civil.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The workflow database store's statements, written with the builder as the store writes them
// (the same clauses in the same order, values where it binds them) over its default table names.
// The store's own code isn't linked here: these cases pin its SQL in four dialects, and the
// real-server run executes them over the tables the store makes (`workflow_store_tables`).
namespace halvern::db::builder::compile::golden {

using execute::Conflict;
using execute::Operation;
using execute::Returning;
using StoreCase = Case<Operation>;

namespace {

// The store's default table names. Every expected SQL string below spells these names out, so
// renaming one means rewriting each matching expected text as well.
constexpr std::string_view kRuns = "workflow_runs";
constexpr std::string_view kSteps = "workflow_steps";
constexpr std::string_view kWaits = "workflow_waits";
constexpr std::string_view kResumes = "workflow_resumes";
constexpr std::string_view kAttributes = "workflow_attributes";

// kRun and kOther differ only in their last character, which gives the batch and in-list cases a
// second, distinct id to bind.
const std::string kRun = "0194b3c2-5d1e-7a8b-9c0d-1e2f3a4b5c6d";
const std::string kOther = "0194b3c2-5d1e-7a8b-9c0d-1e2f3a4b5c6e";
// The lease token that the claim case writes. Every "under the lease" condition matches the run's
// lease_token against it.
const std::string kLease = "0194b3c2-6000-7000-8000-000000000001";
// The token that waits and resumes are keyed by. The unique-key cases use a separate literal that
// happens to have the same text.
const std::string kToken = "order-1";
// 2026-01-02T03:04:06.123456789Z: a lease's end, a wake time, a finish.
const neutral::Timestamp kAt{1'767'323'046, 123'456'789};
// The statuses the store treats as unfinished. Their count and order fix the placeholders of each
// `status in (...)` built from them; in the claim case they bind as $5, $6, $7.
constexpr std::string_view kUnfinished[] = {"pending", "waiting", "running"};
// The run loader's 13 columns.
constexpr std::string_view kRunColumns[] = {"id",     "workflow", "input", "context", "connection", "queue",      "status",
                                            "output", "error",    "wake_at", "created_at", "finished_at", "purge_data"};

using NullTime = std::optional<neutral::Timestamp>;
using NullText = std::optional<std::string>;

// The store's builders: every statement runs on the write connection.
Builder table(std::string_view name) { return Builder::table(name).write(); }
// Each case that starts from runs() or run() targets workflow_runs on the write connection.
Builder runs() { return table(kRuns); }
// The id filter comes first, so `"id" = ?` always leads the where clause. In updates the set
// values are numbered before it, which is why claim's id is $4 and not $1.
Builder run(const std::string& id = kRun) { return runs().filter(col("id").eq(id)); }

// The run's row while it runs under the lease, as a condition of another table's write.
Condition lease_held() {
    // The same three tests as leased_row, but with no lock and no id default. The subquery's
    // selected columns stay empty, so it renders as `exists (select * ...)`, and its placeholders
    // are numbered after the outer statement's, for example $5 to $7 in the rearm case.
    Builder held =
        runs().filter(col("id").eq(kRun)).filter(col("status").eq("running")).filter(col("lease_token").eq(kLease));
    // held is moved into the shared select and not used again, so only the Exists owns its query.
    return Condition::Exists{SharedSelect(std::move(held.query()))};
}

// Rendered without parentheses as `"id" = ? and "status" in (?, ?, ?)`, as the "the owner is
// unfinished" case shows. The three placeholders always follow the id.
Condition unfinished(const std::string& id) { return col("id").eq(id).and_(Expr::in_list(col("status"), kUnfinished)); }

// The run's row under the lease, locked for share: the source of an insert under the lease.
Builder leased_row() {
    // The shared lock is what separates this from lease_held. It renders as "for share" in the
    // $-placeholder text, as "lock in share mode" in the first backtick text, and as nothing in
    // the last text, as "the leased row, held" pins.
    return run().filter(col("status").eq("running")).filter(col("lease_token").eq(kLease)).shared_lock();
}

// What each of the builder's terminal operations hands the compiler.
Operation rows_of(Builder b) { return Operation::Select{std::move(b.query())}; }
// Clears any columns the builder already selected, then appends the span in order. The span's
// order is the select list's order: kRunColumns yields the thirteen names from id to purge_data.
Operation get(Builder b, std::span<const std::string_view> columns) {
    b.query().columns.clear();
    for (std::string_view column : columns) b.query().columns.push_back(Selection::from(column));
    return rows_of(std::move(b));
}
// Replaces the select list with the single column but keeps the filters, order and limit. "prune's
// batch" still ends with `order by "finished_at" asc limit 200`.
Operation pluck(Builder b, std::string_view column) {
    b.query().columns = {Selection::from(column)};
    return rows_of(std::move(b));
}
// Adds limit(1) before plucking. Cases that already call limit(1), such as "the key's holder" and
// "the value waited for", still compile to a single `limit 1`, so a second limit replaces the
// first rather than adding to it.
Operation value(Builder b, std::string_view column) { return pluck(std::move(b).limit(1), column); }
// Drops the ordering but keeps the lock and the filters. That is why "the leased row, held" still
// carries its share lock inside `select exists(...) as "exists"`.
Operation exists(Builder b) {
    b.query().order_by.clear();
    return Operation::Exists{std::move(b.query())};
}
// Swaps the select list for count(*) aliased "aggregate" and drops ordering and lock. The limit is
// kept. "the values delivered" shows the result: `select count(*) as "aggregate" from ...`.
Operation count_of(Builder b) {
    Select q = std::move(b.query());
    q.columns = {Selection(Expr(Expr::Aggregate{AggregateFn::count, col("*")}), std::string("aggregate"))};
    q.order_by.clear();
    q.lock.reset();
    return Operation::Select{std::move(q)};
}
// The order in which assignments are added is the SET order. Set values are numbered before the
// where clause, so two assignments over three filters bind as $1, $2 and then $3 to $5.
Operation update_of(Builder b, Values assignments) {
    return Operation::Update{std::move(b.query()), std::move(assignments)};
}
// Only the builder's table and where clause reach the delete; no select list or limit is set by
// the cases that use it.
Operation delete_of(Builder b) { return Operation::Delete{std::move(b.query())}; }
// Takes only the builder's table; any filters on the builder are dropped. Each Values in rows
// becomes one values tuple, and the default Conflict::None gives a plain insert with no conflict
// clause. Returning is always None here.
Operation insert_of(Builder b, std::vector<Values> rows, Conflict conflict = Conflict{Conflict::None{}}) {
    return Operation::Insert{std::move(b.query().from), std::move(rows), std::move(conflict), Returning{Returning::None{}}};
}

// An unaliased value in a select list. In the insert-select sources each one becomes a
// placeholder, in the same order as the target columns.
Selection bound(Expr value) { return Selection(std::move(value)); }

// The list's size sets the placeholder count: {kRun} renders `in ($1)` and {kRun, kOther} renders
// `in ($1, $2)`.
Condition in_texts(std::string_view column, std::vector<std::string_view> texts) {
    return Expr::in_list(col(column), texts);
}

// A run's new row, a key or none.
Values new_run(NullText unique_key) {
    // Eleven columns, in the order the insert's column list and its $1 to $11 follow. unique_key
    // is set even when it is nullopt, so "create" and "create with a unique key" have the same
    // columns and differ only in their conflict clause. A null key binds null at $10.
    return Values()
        .set("id", kRun)
        .set("workflow", "app::orders")
        .set("input", "{\"order\":1}")
        .set("context", "{}")
        .set("connection", "database")
        .set("queue", "default")
        .set("status", "pending")
        .set("wake_at", NullTime(kAt))
        .set("created_at", kAt)
        .set("unique_key", unique_key)
        .set("purge_data", false);
}

// The finishing update: the record's outcome, the lease and key cleared, under `lease` when
// given, and a purged run's input and context with it.
Operation finish(std::string_view status, NullText output, NullText error, std::vector<std::string_view> allowed,
                 std::optional<std::string> lease, bool purge) {
    // These nine assignments always come first and in this order, so the where clause starts at
    // $9. That holds in "complete under the lease"; a purge adds two more and moves it to $11.
    Values changes = Values()
                         .set("status", status)
                         .set("output", output)
                         .set("error", error)
                         .set("wake_at", NullTime{})
                         .set("finished_at", NullTime(kAt))
                         .set("leased_until", NullTime{})
                         .set("lease_token", NullText{})
                         .set("unique_key", NullText{});
    // Appended after unique_key, so a purge's input, set to the text "null", and context, set to
    // "{}", bind as $9 and $10 in "cancel with a purge".
    if (purge) changes = std::move(changes).set("input", "null").set("context", "{}");
    // The allowed list sets how many status placeholders there are: {"running"} gives `in ($10)`,
    // and the three unfinished statuses give `in ($12, $13, $14)`.
    Builder target = run().filter(Expr::in_list(col("status"), allowed));
    // The lease test is added last, after the status list. When lease is nullopt it is left out,
    // as in the cancel case, where a run can be finished whether or not a lease is held.
    if (lease) target = std::move(target).filter(col("lease_token").eq(*lease));
    return update_of(std::move(target), std::move(changes));
}

// A token registered to the run from its row, while the run holds the lease.
Operation register_under_lease(std::optional<std::int64_t> number) {
    // The run's own row is the select source, so the insert-select yields one row while the run is
    // running under kLease and none once the lease is lost. Lost leases therefore insert nothing.
    Builder owner = runs()
                        .filter(col("id").eq(kRun))
                        .filter(col("status").eq("running"))
                        .filter(col("lease_token").eq(kLease))
                        .shared_lock();
    // Four bound values whose order must match the target columns listed with the insert: token,
    // run_id, number, resumed_at. A nullopt number would bind null.
    owner.query().columns = {bound(Expr(kToken)), bound(Expr(kRun)), bound(Expr(number)), bound(Expr(NullTime{}))};
    Select source = std::move(owner.query());
    // Conflict::Ignore renders as "on conflict do nothing", "insert ignore" or "insert or ignore",
    // depending on the dialect.
    return Operation::InsertUsing{Source::table(kWaits), {col("token"), col("run_id"), col("number"), col("resumed_at")},
                                  std::move(source), Conflict{Conflict::Ignore{}}};
}

// Token first, then run_id. The rearm and delete cases depend on this order for their `"token" = ?
// and "run_id" = ?` text.
Builder registration() { return table(kWaits).filter(col("token").eq(kToken)).filter(col("run_id").eq(kRun)); }

// run_id comes before token here, which is the opposite of registration(). Swapping them would
// change both "the values delivered" and the count subquery in the numbering insert.
Builder delivered() { return table(kResumes).filter(col("run_id").eq(kRun)).filter(col("token").eq(kToken)); }

// Registrations of the token that a delivered value count of 2 satisfies.
Builder satisfied() {
    // With the bound 2, a registration numbered 1 or 2 matches, one numbered 3 does not, and an
    // unarmed registration with a null number never matches, because of the `is not null` test.
    return table(kWaits)
        .filter(col("token").eq(kToken))
        .filter(col("run_id").eq(kRun))
        .filter(Expr(col("number")).is_null().not_())
        .filter(col("number").compare(std::int64_t{2}, CompareOp::le));
}

}  // namespace

// Cases for taking, using, extending and giving up the run's lease.
std::vector<StoreCase> compile_workflow_store_leases() {
    return {
        {"claim",
         [] {
             // The lease is free when it was never set or ended at or before kAt. Because this or
             // sits inside an and, the expected text wraps it in parentheses.
             Condition free = Expr(col("leased_until")).is_null().or_(Expr(col("leased_until")).compare(kAt, CompareOp::le));
             // Sets status to running, leased_until and lease_token, but only for an unfinished
             // run whose lease is free. Its three set values take $1 to $3, ahead of the id at $4.
             return update_of(run().filter(Expr::in_list(col("status"), kUnfinished)).filter(std::move(free)),
                              Values().set("status", "running").set("leased_until", kAt).set("lease_token", kLease));
         },
         {"update \"workflow_runs\" set \"status\" = $1, \"leased_until\" = $2, \"lease_token\" = $3 where "
          "\"id\" = $4 and \"status\" in ($5, $6, $7) and (\"leased_until\" is null or \"leased_until\" <= $8)",
          "update `workflow_runs` set `status` = ?, `leased_until` = ?, `lease_token` = ? where `id` = ? and "
          "`status` in (?, ?, ?) and (`leased_until` is null or `leased_until` <= ?)", "=", "="}},
        {"the status of a run not claimed", [] { return value(run(), "status"); },
         {"select \"status\" from \"workflow_runs\" where \"id\" = $1 limit 1",
          "select `status` from `workflow_runs` where `id` = ? limit 1", "=", "="}},
        {"the lease is held",
         [] { return exists(run().filter(col("status").eq("running")).filter(col("lease_token").eq(kLease))); },
         {"select exists(select * from \"workflow_runs\" where \"id\" = $1 and \"status\" = $2 and "
          "\"lease_token\" = $3) as \"exists\"",
          "select exists(select * from `workflow_runs` where `id` = ? and `status` = ? and `lease_token` = ?) "
          "as `exists`", "=", "="}},
        {"record an entry under the lease",
         [] {
             // Using the leased row as the source means an entry is written only while the run
             // still holds kLease, and the read takes the share lock.
             Builder owner = leased_row();
             // run_id, kind, name, status, tries, output, error, wake_at, started_at, finished_at.
             owner.query().columns = {bound(kRun),      bound("step"),   bound("charge"), bound("completed"),
                                      bound(std::int64_t{1}), bound(NullText("\"ok\"")), bound(NullText{}),
                                      bound(NullTime{}), bound(kAt),     bound(NullTime(kAt))};
             // The upsert refreshes only these six columns from the incoming row. The conflict key
             // run_id, kind, name and the column started_at are left out, so a recorded-again
             // entry keeps its first started_at.
             Values update;
             for (const char* column : {"status", "tries", "output", "error", "wake_at", "finished_at"}) {
                 // excluded(column) renders as `"excluded"."status"` in the $ text, as
                 // `values(`status`)` in the first backtick text, and as `excluded`.`status` in
                 // the last.
                 update = std::move(update).set(column, excluded(column));
             }
             // The ten bound values were set in the order of the target column list that follows,
             // which runs from run_id to finished_at.
             Select source = std::move(owner.query());
             // The conflict target (run_id, kind, name) is printed in the $ and last texts. The
             // "on duplicate key update" form carries no target list.
             return Operation(Operation::InsertUsing{
                 Source::table(kSteps),
                 {col("run_id"), col("kind"), col("name"), col("status"), col("tries"), col("output"), col("error"),
                  col("wake_at"), col("started_at"), col("finished_at")},
                 std::move(source),
                 Conflict{Conflict::Upsert{{col("run_id"), col("kind"), col("name")}, std::move(update)}}});
         },
         {"insert into \"workflow_steps\" (\"run_id\", \"kind\", \"name\", \"status\", \"tries\", \"output\", "
          "\"error\", \"wake_at\", \"started_at\", \"finished_at\") select $1, $2, $3, $4, $5, $6, $7, $8, $9, "
          "$10 from \"workflow_runs\" where \"id\" = $11 and \"status\" = $12 and \"lease_token\" = $13 for "
          "share on conflict (\"run_id\", \"kind\", \"name\") do update set \"status\" = "
          "\"excluded\".\"status\", \"tries\" = \"excluded\".\"tries\", \"output\" = \"excluded\".\"output\", "
          "\"error\" = \"excluded\".\"error\", \"wake_at\" = \"excluded\".\"wake_at\", \"finished_at\" = "
          "\"excluded\".\"finished_at\"",
          "insert into `workflow_steps` (`run_id`, `kind`, `name`, `status`, `tries`, `output`, `error`, "
          "`wake_at`, `started_at`, `finished_at`) select ?, ?, ?, ?, ?, ?, ?, ?, ?, ? from `workflow_runs` "
          "where `id` = ? and `status` = ? and `lease_token` = ? lock in share mode on duplicate key update "
          "`status` = values(`status`), `tries` = values(`tries`), `output` = values(`output`), `error` = "
          "values(`error`), `wake_at` = values(`wake_at`), `finished_at` = values(`finished_at`)", "=",
          "insert into `workflow_steps` (`run_id`, `kind`, `name`, `status`, `tries`, `output`, `error`, "
          "`wake_at`, `started_at`, `finished_at`) select ?, ?, ?, ?, ?, ?, ?, ?, ?, ? from `workflow_runs` "
          "where `id` = ? and `status` = ? and `lease_token` = ? on conflict (`run_id`, `kind`, `name`) do "
          "update set `status` = `excluded`.`status`, `tries` = `excluded`.`tries`, `output` = "
          "`excluded`.`output`, `error` = `excluded`.`error`, `wake_at` = `excluded`.`wake_at`, `finished_at` "
          "= `excluded`.`finished_at`"}},
        {"extend the lease",
         [] {
             // Only leased_until moves. A run that is no longer running, or that is under another
             // token, matches no row.
             return update_of(run().filter(col("status").eq("running")).filter(col("lease_token").eq(kLease)),
                              Values().set("leased_until", kAt));
         },
         {"update \"workflow_runs\" set \"leased_until\" = $1 where \"id\" = $2 and \"status\" = $3 and "
          "\"lease_token\" = $4",
          "update `workflow_runs` set `leased_until` = ? where `id` = ? and `status` = ? and `lease_token` = ?", "=", "="}},
        {"release to wait",
         [] {
             // Hands the run back as waiting with its wake time and clears both lease columns.
             // This runs under the same running-and-kLease guard that extend uses.
             return update_of(run().filter(col("status").eq("running")).filter(col("lease_token").eq(kLease)),
                              Values()
                                  .set("status", "waiting")
                                  .set("wake_at", NullTime(kAt))
                                  .set("leased_until", NullTime{})
                                  .set("lease_token", NullText{}));
         },
         {"update \"workflow_runs\" set \"status\" = $1, \"wake_at\" = $2, \"leased_until\" = $3, "
          "\"lease_token\" = $4 where \"id\" = $5 and \"status\" = $6 and \"lease_token\" = $7",
          "update `workflow_runs` set `status` = ?, `wake_at` = ?, `leased_until` = ?, `lease_token` = ? where "
          "`id` = ? and `status` = ? and `lease_token` = ?", "=", "="}},
    };
}

// Cases for registering tokens to a run, delivering values to them and finding who waits.
std::vector<StoreCase> compile_workflow_store_tokens_and_values() {
    return {
        {"register under the lease", [] { return register_under_lease(std::int64_t{1}); },
         {"insert into \"workflow_waits\" (\"token\", \"run_id\", \"number\", \"resumed_at\") select $1, $2, "
          "$3, $4 from \"workflow_runs\" where \"id\" = $5 and \"status\" = $6 and \"lease_token\" = $7 for "
          "share on conflict do nothing",
          "insert ignore into `workflow_waits` (`token`, `run_id`, `number`, `resumed_at`) select ?, ?, ?, ? "
          "from `workflow_runs` where `id` = ? and `status` = ? and `lease_token` = ? lock in share mode", "=",
          "insert or ignore into `workflow_waits` (`token`, `run_id`, `number`, `resumed_at`) select ?, ?, ?, "
          "? from `workflow_runs` where `id` = ? and `status` = ? and `lease_token` = ?"}},
        {"register at create",
         [] {
             // Registration at create binds a null number, so the wait starts unarmed, and it
             // carries no lease condition.
             std::vector<Values> row;
             row.push_back(Values()
                               .set("token", kToken)
                               .set("run_id", kRun)
                               .set("number", std::optional<std::int64_t>{})
                               .set("resumed_at", NullTime{}));
             // Ignore makes a second registration of the same row insert nothing instead of
             // failing, for any unique key the table has.
             return insert_of(table(kWaits), std::move(row), Conflict{Conflict::Ignore{}});
         },
         {"insert into \"workflow_waits\" (\"token\", \"run_id\", \"number\", \"resumed_at\") values ($1, $2, "
          "$3, $4) on conflict do nothing",
          "insert ignore into `workflow_waits` (`token`, `run_id`, `number`, `resumed_at`) values (?, ?, ?, ?)", "=",
          "insert or ignore into `workflow_waits` (`token`, `run_id`, `number`, `resumed_at`) values (?, ?, ?, "
          "?)"}},
        {"rearm a registration under the lease",
         [] {
             // Arms the registration with number 1 and clears resumed_at, but only while
             // lease_held's exists test finds the run under kLease. The outer placeholders $1 to
             // $4 come before the subquery's.
             return update_of(registration().filter(lease_held()),
                              Values().set("number", std::optional<std::int64_t>(1)).set("resumed_at", NullTime{}));
         },
         {"update \"workflow_waits\" set \"number\" = $1, \"resumed_at\" = $2 where \"token\" = $3 and "
          "\"run_id\" = $4 and exists (select * from \"workflow_runs\" where \"id\" = $5 and \"status\" = $6 "
          "and \"lease_token\" = $7)",
          "update `workflow_waits` set `number` = ?, `resumed_at` = ? where `token` = ? and `run_id` = ? and "
          "exists (select * from `workflow_runs` where `id` = ? and `status` = ? and `lease_token` = ?)", "=", "="}},
        {"rearm a registration at create",
         [] {
             // The create-time rearm sets number back to null with no lease test, which leaves the
             // registration unarmed.
             return update_of(registration(),
                              Values().set("number", std::optional<std::int64_t>{}).set("resumed_at", NullTime{}));
         },
         {"update \"workflow_waits\" set \"number\" = $1, \"resumed_at\" = $2 where \"token\" = $3 and "
          "\"run_id\" = $4",
          "update `workflow_waits` set `number` = ?, `resumed_at` = ? where `token` = ? and `run_id` = ?", "=", "="}},
        {"the token's owner", [] { return value(table(kWaits).filter(col("token").eq(kToken)), "run_id"); },
         {"select \"run_id\" from \"workflow_waits\" where \"token\" = $1 limit 1",
          "select `run_id` from `workflow_waits` where `token` = ? limit 1", "=", "="}},
        {"the owner is unfinished", [] { return exists(runs().filter(unfinished(kRun))); },
         {"select exists(select * from \"workflow_runs\" where \"id\" = $1 and \"status\" in ($2, $3, $4)) as "
          "\"exists\"",
          "select exists(select * from `workflow_runs` where `id` = ? and `status` in (?, ?, ?)) as `exists`", "=", "="}},
        {"a finished owner's registration", [] { return delete_of(registration()); },
         {"delete from \"workflow_waits\" where \"token\" = $1 and \"run_id\" = $2",
          "delete from `workflow_waits` where `token` = ? and `run_id` = ?", "=", "="}},
        {"the value waited for",
         [] {
             // The builder's own limit(1) and value's limit(1) still produce a single `limit 1`.
             // number = 1 selects the first value delivered to the token.
             return value(table(kResumes)
                              .filter(col("run_id").eq(kRun))
                              .filter(col("token").eq(kToken))
                              .filter(col("number").eq(std::int64_t{1}))
                              .limit(1),
                          "value");
         },
         {"select \"value\" from \"workflow_resumes\" where \"run_id\" = $1 and \"token\" = $2 and \"number\" "
          "= $3 limit 1",
          "select `value` from `workflow_resumes` where `run_id` = ? and `token` = ? and `number` = ? limit 1", "=", "="}},
        {"unwait under the lease",
         [] {
             // The same filters as registration(), written inline. The SQL text is identical to
             // "rearm a registration under the lease"; only the bound number differs, null here
             // and 1 there.
             Builder mine = table(kWaits).filter(col("token").eq(kToken)).filter(col("run_id").eq(kRun));
             return update_of(std::move(mine).filter(lease_held()),
                              Values().set("number", std::optional<std::int64_t>{}).set("resumed_at", NullTime{}));
         },
         {"update \"workflow_waits\" set \"number\" = $1, \"resumed_at\" = $2 where \"token\" = $3 and "
          "\"run_id\" = $4 and exists (select * from \"workflow_runs\" where \"id\" = $5 and \"status\" = $6 "
          "and \"lease_token\" = $7)",
          "update `workflow_waits` set `number` = ?, `resumed_at` = ? where `token` = ? and `run_id` = ? and "
          "exists (select * from `workflow_runs` where `id` = ? and `status` = ? and `lease_token` = ?)", "=", "="}},
        {"a value numbered inside its insert",
         [] {
             // Counts the values already delivered to this run and token. select replaces the
             // column list with an unaliased count(*).
             Builder count = delivered().select(std::vector<Selection>{Selection(expr::count(col("*")))});
             // The new value's number is that count plus one, worked out inside the insert itself:
             // with no values yet it is 1, and after two values it is 3.
             Expr next = Expr::Binary{Box<Expr>(Expr::Subquery{SharedSelect(std::move(count.query()))}), BinaryOp::add,
                                      Box<Expr>(Expr(std::int64_t{1}))};
             // The unfinished run's row, locked for share, is the source. A value for a finished
             // or missing run yields no row, so nothing is inserted.
             Builder source = runs().filter(unfinished(kRun)).shared_lock();
             // The values follow the target columns run_id, token, number, value, created_at. The
             // value text includes its own quotes and binds as given.
             source.query().columns = {bound(kRun), bound(kToken), Selection(std::move(next)), bound("\"paid\""),
                                       bound(kAt)};
             Select values = std::move(source.query());
             // Ignore keeps a conflicting insert from failing. In the last text it is "insert or
             // ignore", which has no share lock.
             return Operation(Operation::InsertUsing{
                 Source::table(kResumes), {col("run_id"), col("token"), col("number"), col("value"), col("created_at")},
                 std::move(values), Conflict{Conflict::Ignore{}}});
         },
         {"insert into \"workflow_resumes\" (\"run_id\", \"token\", \"number\", \"value\", \"created_at\") "
          "select $1, $2, (select count(*) from \"workflow_resumes\" where \"run_id\" = $3 and \"token\" = $4) "
          "+ $5, $6, $7 from \"workflow_runs\" where \"id\" = $8 and \"status\" in ($9, $10, $11) for share on "
          "conflict do nothing",
          "insert ignore into `workflow_resumes` (`run_id`, `token`, `number`, `value`, `created_at`) select "
          "?, ?, (select count(*) from `workflow_resumes` where `run_id` = ? and `token` = ?) + ?, ?, ? from "
          "`workflow_runs` where `id` = ? and `status` in (?, ?, ?) lock in share mode", "=",
          "insert or ignore into `workflow_resumes` (`run_id`, `token`, `number`, `value`, `created_at`) "
          "select ?, ?, (select count(*) from `workflow_resumes` where `run_id` = ? and `token` = ?) + ?, ?, ? "
          "from `workflow_runs` where `id` = ? and `status` in (?, ?, ?)"}},
        {"the values delivered", [] { return count_of(delivered()); },
         {"select count(*) as \"aggregate\" from \"workflow_resumes\" where \"run_id\" = $1 and \"token\" = $2",
          "select count(*) as `aggregate` from `workflow_resumes` where `run_id` = ? and `token` = ?", "=", "="}},
        {"mark the satisfied wait", [] { return update_of(satisfied(), Values().set("resumed_at", kAt)); },
         {"update \"workflow_waits\" set \"resumed_at\" = $1 where \"token\" = $2 and \"run_id\" = $3 and "
          "\"number\" is not null and \"number\" <= $4",
          "update `workflow_waits` set `resumed_at` = ? where `token` = ? and `run_id` = ? and `number` is not "
          "null and `number` <= ?", "=", "="}},
        {"a satisfied wait", [] { return exists(satisfied()); },
         {"select exists(select * from \"workflow_waits\" where \"token\" = $1 and \"run_id\" = $2 and "
          "\"number\" is not null and \"number\" <= $3) as \"exists\"",
          "select exists(select * from `workflow_waits` where `token` = ? and `run_id` = ? and `number` is not "
          "null and `number` <= ?) as `exists`", "=", "="}},
        {"the waiter",
         [] {
             // An armed registration of the token for any run. limit(1) picks one when several are
             // armed.
             Builder armed =
                 table(kWaits).filter(col("token").eq(kToken)).filter(Expr(col("number")).is_null().not_());
             return value(std::move(armed).limit(1), "run_id");
         },
         {"select \"run_id\" from \"workflow_waits\" where \"token\" = $1 and \"number\" is not null limit 1",
          "select `run_id` from `workflow_waits` where `token` = ? and `number` is not null limit 1", "=", "="}},
    };
}

// Cases for a run's name and value attributes.
std::vector<StoreCase> compile_workflow_store_attributes() {
    return {
        {"clear the attributes under the lease",
         [] { return delete_of(table(kAttributes).filter(col("run_id").eq(kRun)).filter(lease_held())); },
         {"delete from \"workflow_attributes\" where \"run_id\" = $1 and exists (select * from "
          "\"workflow_runs\" where \"id\" = $2 and \"status\" = $3 and \"lease_token\" = $4)",
          "delete from `workflow_attributes` where `run_id` = ? and exists (select * from `workflow_runs` "
          "where `id` = ? and `status` = ? and `lease_token` = ?)", "=", "="}},
        {"the leased row, held", [] { return exists(leased_row()); },
         {"select exists(select * from \"workflow_runs\" where \"id\" = $1 and \"status\" = $2 and "
          "\"lease_token\" = $3 for share) as \"exists\"",
          "select exists(select * from `workflow_runs` where `id` = ? and `status` = ? and `lease_token` = ? "
          "lock in share mode) as `exists`", "=",
          "select exists(select * from `workflow_runs` where `id` = ? and `status` = ? and `lease_token` = ?) "
          "as `exists`"}},
        {"insert the attributes",
         [] {
             // Both rows set the same three keys in the same order, which gives one column list
             // and the tuples ($1, $2, $3), ($4, $5, $6).
             std::vector<Values> rows;
             rows.push_back(Values().set("run_id", kRun).set("name", "customer").set("value", "7"));
             rows.push_back(Values().set("run_id", kRun).set("name", "region").set("value", "eu"));
             return insert_of(table(kAttributes), std::move(rows));
         },
         {"insert into \"workflow_attributes\" (\"run_id\", \"name\", \"value\") values ($1, $2, $3), ($4, $5, "
          "$6)",
          "insert into `workflow_attributes` (`run_id`, `name`, `value`) values (?, ?, ?), (?, ?, ?)", "=", "="}},
        {"the attributes of a batch of runs",
         [] {
             // Loads the attributes of two runs in one query, selecting run_id so each row can be
             // matched back to its run.
             return get(table(kAttributes).filter(in_texts("run_id", {kRun, kOther})),
                        std::vector<std::string_view>{"run_id", "name", "value"});
         },
         {"select \"run_id\", \"name\", \"value\" from \"workflow_attributes\" where \"run_id\" in ($1, $2)",
          "select `run_id`, `name`, `value` from `workflow_attributes` where `run_id` in (?, ?)", "=", "="}},
    };
}

// Cases for finishing a run and for purging what it left behind.
std::vector<StoreCase> compile_workflow_store_finishing() {
    return {
        {"complete under the lease",
         [] { return finish("completed", NullText("\"done\""), NullText{}, {"running"}, kLease, false); },
         {"update \"workflow_runs\" set \"status\" = $1, \"output\" = $2, \"error\" = $3, \"wake_at\" = $4, "
          "\"finished_at\" = $5, \"leased_until\" = $6, \"lease_token\" = $7, \"unique_key\" = $8 where \"id\" "
          "= $9 and \"status\" in ($10) and \"lease_token\" = $11",
          "update `workflow_runs` set `status` = ?, `output` = ?, `error` = ?, `wake_at` = ?, `finished_at` = "
          "?, `leased_until` = ?, `lease_token` = ?, `unique_key` = ? where `id` = ? and `status` in (?) and "
          "`lease_token` = ?", "=", "="}},
        {"cancel with a purge",
         [] {
             // finish takes a vector, so the three unfinished statuses are copied into one. They
             // become $12 to $14.
             std::vector<std::string_view> allowed(std::begin(kUnfinished), std::end(kUnfinished));
             // The cancel takes no lease and purges: output is null, error carries the reason, and
             // input and context are overwritten.
             return finish("cancelled", NullText{}, NullText("changed plans"), std::move(allowed), std::nullopt, true);
         },
         {"update \"workflow_runs\" set \"status\" = $1, \"output\" = $2, \"error\" = $3, \"wake_at\" = $4, "
          "\"finished_at\" = $5, \"leased_until\" = $6, \"lease_token\" = $7, \"unique_key\" = $8, \"input\" = "
          "$9, \"context\" = $10 where \"id\" = $11 and \"status\" in ($12, $13, $14)",
          "update `workflow_runs` set `status` = ?, `output` = ?, `error` = ?, `wake_at` = ?, `finished_at` = "
          "?, `leased_until` = ?, `lease_token` = ?, `unique_key` = ?, `input` = ?, `context` = ? where `id` = "
          "? and `status` in (?, ?, ?)", "=", "="}},
        {"purge the journal",
         [] {
             // Nulls output and error on each of the run's entries and leaves the rest of each row
             // as it was.
             return update_of(table(kSteps).filter(col("run_id").eq(kRun)),
                              Values().set("output", NullText{}).set("error", NullText{}));
         },
         {"update \"workflow_steps\" set \"output\" = $1, \"error\" = $2 where \"run_id\" = $3",
          "update `workflow_steps` set `output` = ?, `error` = ? where `run_id` = ?", "=", "="}},
        {"delete the registrations", [] { return delete_of(table(kWaits).filter(in_texts("run_id", {kRun}))); },
         {"delete from \"workflow_waits\" where \"run_id\" in ($1)",
          "delete from `workflow_waits` where `run_id` in (?)", "=", "="}},
        {"delete the values", [] { return delete_of(table(kResumes).filter(in_texts("run_id", {kRun}))); },
         {"delete from \"workflow_resumes\" where \"run_id\" in ($1)",
          "delete from `workflow_resumes` where `run_id` in (?)", "=", "="}},
    };
}

// Cases for creating, loading, listing, retrying, finding overdue runs and pruning.
std::vector<StoreCase> compile_workflow_store_runs() {
    return {
        {"create", [] { return insert_of(runs(), one(new_run(std::nullopt))); },
         {"insert into \"workflow_runs\" (\"id\", \"workflow\", \"input\", \"context\", \"connection\", "
          "\"queue\", \"status\", \"wake_at\", \"created_at\", \"unique_key\", \"purge_data\") values ($1, $2, "
          "$3, $4, $5, $6, $7, $8, $9, $10, $11)",
          "insert into `workflow_runs` (`id`, `workflow`, `input`, `context`, `connection`, `queue`, `status`, "
          "`wake_at`, `created_at`, `unique_key`, `purge_data`) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", "=", "="}},
        {"create with a unique key",
         [] { return insert_of(runs(), one(new_run(NullText("order-1"))), Conflict{Conflict::Ignore{}}); },
         {"insert into \"workflow_runs\" (\"id\", \"workflow\", \"input\", \"context\", \"connection\", "
          "\"queue\", \"status\", \"wake_at\", \"created_at\", \"unique_key\", \"purge_data\") values ($1, $2, "
          "$3, $4, $5, $6, $7, $8, $9, $10, $11) on conflict do nothing",
          "insert ignore into `workflow_runs` (`id`, `workflow`, `input`, `context`, `connection`, `queue`, "
          "`status`, `wake_at`, `created_at`, `unique_key`, `purge_data`) values (?, ?, ?, ?, ?, ?, ?, ?, ?, "
          "?, ?)", "=",
          "insert or ignore into `workflow_runs` (`id`, `workflow`, `input`, `context`, `connection`, `queue`, "
          "`status`, `wake_at`, `created_at`, `unique_key`, `purge_data`) values (?, ?, ?, ?, ?, ?, ?, ?, ?, "
          "?, ?)"}},
        {"the key's holder", [] { return value(runs().filter(col("unique_key").eq("order-1")).limit(1), "id"); },
         {"select \"id\" from \"workflow_runs\" where \"unique_key\" = $1 limit 1",
          "select `id` from `workflow_runs` where `unique_key` = ? limit 1", "=", "="}},
        {"undo a create", [] { return delete_of(runs().filter(in_texts("id", {kRun}))); },
         {"delete from \"workflow_runs\" where \"id\" in ($1)",
          "delete from `workflow_runs` where `id` in (?)", "=", "="}},
        {"load", [] { return get(run(), kRunColumns); },
         {"select \"id\", \"workflow\", \"input\", \"context\", \"connection\", \"queue\", \"status\", "
          "\"output\", \"error\", \"wake_at\", \"created_at\", \"finished_at\", \"purge_data\" from "
          "\"workflow_runs\" where \"id\" = $1",
          "select `id`, `workflow`, `input`, `context`, `connection`, `queue`, `status`, `output`, `error`, "
          "`wake_at`, `created_at`, `finished_at`, `purge_data` from `workflow_runs` where `id` = ?", "=", "="}},
        {"entries",
         [] {
             // Nine columns, with neither id nor run_id. Entries come back in id order.
             constexpr std::string_view columns[] = {"kind", "name", "status", "tries", "output", "error", "wake_at",
                                                     "started_at", "finished_at"};
             return get(table(kSteps).filter(col("run_id").eq(kRun)).order_by(col("id").asc()), columns);
         },
         {"select \"kind\", \"name\", \"status\", \"tries\", \"output\", \"error\", \"wake_at\", "
          "\"started_at\", \"finished_at\" from \"workflow_steps\" where \"run_id\" = $1 order by \"id\" asc",
          "select `kind`, `name`, `status`, `tries`, `output`, `error`, `wake_at`, `started_at`, `finished_at` "
          "from `workflow_steps` where `run_id` = ? order by `id` asc", "=", "="}},
        {"list by status, workflow and attributes",
         [] {
             // Status and workflow filters come first, so they bind $1 and $2 ahead of the
             // attribute subqueries.
             Builder query = runs().filter(col("status").eq("failed")).filter(col("workflow").eq("app::orders"));
             // Each pair adds its own `"id" in (select "run_id" ...)`, so a run must match every
             // pair. Two pairs bind name and value as $3, $4 and then $5, $6.
             for (const auto& [name, value] : {std::pair{"customer", "7"}, std::pair{"region", "eu"}}) {
                 // select("run_id") makes run_id the subquery's only column, which the in test
                 // compares against id.
                 Builder having =
                     table(kAttributes).select("run_id").filter(col("name").eq(name)).filter(col("value").eq(value));
                 // The subquery is moved into a shared select, and having is not used after the
                 // move.
                 query = std::move(query).filter(
                     Condition(Condition::In{col("id"), InList{SharedSelect(std::move(having.query()))}}));
             }
             // The newest ids come first, and at most 50 runs are returned.
             return get(std::move(query).order_by(col("id").desc()).limit(50), kRunColumns);
         },
         {"select \"id\", \"workflow\", \"input\", \"context\", \"connection\", \"queue\", \"status\", "
          "\"output\", \"error\", \"wake_at\", \"created_at\", \"finished_at\", \"purge_data\" from "
          "\"workflow_runs\" where \"status\" = $1 and \"workflow\" = $2 and \"id\" in (select \"run_id\" from "
          "\"workflow_attributes\" where \"name\" = $3 and \"value\" = $4) and \"id\" in (select \"run_id\" "
          "from \"workflow_attributes\" where \"name\" = $5 and \"value\" = $6) order by \"id\" desc limit 50",
          "select `id`, `workflow`, `input`, `context`, `connection`, `queue`, `status`, `output`, `error`, "
          "`wake_at`, `created_at`, `finished_at`, `purge_data` from `workflow_runs` where `status` = ? and "
          "`workflow` = ? and `id` in (select `run_id` from `workflow_attributes` where `name` = ? and `value` "
          "= ?) and `id` in (select `run_id` from `workflow_attributes` where `name` = ? and `value` = ?) "
          "order by `id` desc limit 50", "=", "="}},
        {"retry",
         [] {
             // Only a failed run whose data was not purged can be retried. It goes back to
             // pending, due at kAt, with error and finished_at cleared, while output is left as it
             // was.
             return update_of(run().filter(col("status").eq("failed")).filter(col("purge_data").eq(false)),
                              Values()
                                  .set("status", "pending")
                                  .set("error", NullText{})
                                  .set("wake_at", kAt)
                                  .set("finished_at", NullTime{}));
         },
         {"update \"workflow_runs\" set \"status\" = $1, \"error\" = $2, \"wake_at\" = $3, \"finished_at\" = "
          "$4 where \"id\" = $5 and \"status\" = $6 and \"purge_data\" = $7",
          "update `workflow_runs` set `status` = ?, `error` = ?, `wake_at` = ?, `finished_at` = ? where `id` = "
          "? and `status` = ? and `purge_data` = ?", "=", "="}},
        {"retry drops the failed entries",
         [] { return delete_of(table(kSteps).filter(col("run_id").eq(kRun)).filter(col("status").eq("failed"))); },
         {"delete from \"workflow_steps\" where \"run_id\" = $1 and \"status\" = $2",
          "delete from `workflow_steps` where `run_id` = ? and `status` = ?", "=", "="}},
        {"resumed waits",
         [] {
             // Waits that are both armed and resumed. pluck adds no limit, so every matching
             // run_id is returned.
             return pluck(table(kWaits)
                              .filter(Expr(col("number")).is_null().not_())
                              .filter(Expr(col("resumed_at")).is_null().not_()),
                          "run_id");
         },
         {"select \"run_id\" from \"workflow_waits\" where \"number\" is not null and \"resumed_at\" is not "
          "null",
          "select `run_id` from `workflow_waits` where `number` is not null and `resumed_at` is not null", "=", "="}},
        {"overdue",
         [] {
             // Sleeping statuses are due by their wake time. A running status becomes due when its
             // lease has lapsed.
             constexpr std::string_view sleeping[] = {"pending", "waiting"};
             // The first branch is a pending or waiting run whose wake_at is at or before kAt. It
             // binds $1 to $3.
             Condition due = Expr::in_list(col("status"), sleeping).and_(col("wake_at").compare(kAt, CompareOp::le));
             // The second branch is a running run whose lease is missing or has ended by kAt. Its
             // inner or is parenthesized inside the branch.
             Condition lapsed = col("status").eq("running").and_(
                 Expr(col("leased_until")).is_null().or_(col("leased_until").compare(kAt, CompareOp::le)));
             // Or-ing the branches one after another renders as a flat chain of parenthesized
             // branches, not as nested ones.
             due = std::move(due).or_(std::move(lapsed));
             // The third branch is a waiting run whose id is in the given list, whatever its wake
             // time. Here that is kRun and kOther at $7 and $8.
             due = std::move(due).or_(col("status").eq("waiting").and_(in_texts("id", {kRun, kOther})));
             // Ordered by id ascending, the same order the entries case uses for step ids.
             return get(runs().filter(std::move(due)).order_by(col("id").asc()), kRunColumns);
         },
         {"select \"id\", \"workflow\", \"input\", \"context\", \"connection\", \"queue\", \"status\", "
          "\"output\", \"error\", \"wake_at\", \"created_at\", \"finished_at\", \"purge_data\" from "
          "\"workflow_runs\" where (\"status\" in ($1, $2) and \"wake_at\" <= $3) or (\"status\" = $4 and "
          "(\"leased_until\" is null or \"leased_until\" <= $5)) or (\"status\" = $6 and \"id\" in ($7, $8)) "
          "order by \"id\" asc",
          "select `id`, `workflow`, `input`, `context`, `connection`, `queue`, `status`, `output`, `error`, "
          "`wake_at`, `created_at`, `finished_at`, `purge_data` from `workflow_runs` where (`status` in (?, ?) "
          "and `wake_at` <= ?) or (`status` = ? and (`leased_until` is null or `leased_until` <= ?)) or "
          "(`status` = ? and `id` in (?, ?)) order by `id` asc", "=", "="}},
        {"prune's batch",
         [] {
             // A strict less-than: a run finished exactly at kAt is left out of the batch, and so
             // is a run with a null finished_at.
             Builder finished = runs().filter(col("finished_at").compare(kAt, CompareOp::lt));
             // The oldest finished runs come first, and at most 200 ids are taken per batch.
             return pluck(std::move(finished).order_by(col("finished_at").asc()).limit(200), "id");
         },
         {"select \"id\" from \"workflow_runs\" where \"finished_at\" < $1 order by \"finished_at\" asc limit "
          "200",
          "select `id` from `workflow_runs` where `finished_at` < ? order by `finished_at` asc limit 200", "=", "="}},
        {"prune the batch's runs",
         [] {
             // The delete repeats the finished_at test. A batch run that was retried in the
             // meantime, whose finished_at is now null, no longer matches and is kept.
             Builder batch = runs().filter(in_texts("id", {kRun, kOther}));
             // Kept runs are then found by "the batch's runs kept" from the same id list.
             return delete_of(std::move(batch).filter(col("finished_at").compare(kAt, CompareOp::lt)));
         },
         {"delete from \"workflow_runs\" where \"id\" in ($1, $2) and \"finished_at\" < $3",
          "delete from `workflow_runs` where `id` in (?, ?) and `finished_at` < ?", "=", "="}},
        {"the batch's runs kept", [] { return pluck(runs().filter(in_texts("id", {kRun, kOther})), "id"); },
         {"select \"id\" from \"workflow_runs\" where \"id\" in ($1, $2)",
          "select `id` from `workflow_runs` where `id` in (?, ?)", "=", "="}},
        {"prune the batch's entries", [] { return delete_of(table(kSteps).filter(in_texts("run_id", {kRun, kOther}))); },
         {"delete from \"workflow_steps\" where \"run_id\" in ($1, $2)",
          "delete from `workflow_steps` where `run_id` in (?, ?)", "=", "="}},
        {"prune the batch's attributes",
         [] { return delete_of(table(kAttributes).filter(in_texts("run_id", {kRun, kOther}))); },
         {"delete from \"workflow_attributes\" where \"run_id\" in ($1, $2)",
          "delete from `workflow_attributes` where `run_id` in (?, ?)", "=", "="}},
    };
}

// Five groups, each name paired with its case function. The functions are passed uncalled, so each
// list is built only when its group asks for it.
std::vector<Group<Operation>> workflow_store_groups() {
    return {
        {"CompileWorkflowStore.Leases", compile_workflow_store_leases},
        {"CompileWorkflowStore.TokensAndValues", compile_workflow_store_tokens_and_values},
        {"CompileWorkflowStore.Attributes", compile_workflow_store_attributes},
        {"CompileWorkflowStore.Finishing", compile_workflow_store_finishing},
        {"CompileWorkflowStore.Runs", compile_workflow_store_runs},
    };
}

}  // namespace halvern::db::builder::compile::golden
