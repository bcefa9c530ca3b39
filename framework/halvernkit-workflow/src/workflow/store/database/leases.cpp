/*
 * Carries out the database store's work on a run held under a lease, and on its resume tokens.
 * claim sets the run running with a fresh lease token and expiry. record, wait, unwait,
 * set_attributes, extend_lease and release then write only where the row is still running under
 * that token, so a worker whose lease lapsed and was claimed again changes nothing. resume, called
 * from outside the lease, stores each value under the next number for its token and marks the
 * waits that number reaches. wait reads the value with its own number and clears its wait through
 * unwait.
 */
#include <halvern/db/neutral/transaction.hpp>

#include "workflow/store/database/rows.hpp"

#include <fmt/format.h>

namespace halvern::workflow::store::database {

namespace {

using db::builder::execute::Conflict;
using db::builder::execute::Operation;
using rows::Access;
using rows::Builder;
using rows::Values;
namespace expr = rows::expr;


// The run's row while it runs under `lease`, locked for share where the server locks rows: the
// source of an insert that must land only under the lease.
Builder leased_row(const Access& access, const RunId& id, const std::string& lease) {
    return access.run(id)
        .filter(expr::col("status").eq("running"))
        .filter(expr::col("lease_token").eq(lease))
        .shared_lock();
}

// Turns an expression, here a bound literal, into a selected column, so fixed values can fill the
// rows that an INSERT … SELECT takes from the run's row.
expr::Selection bound(expr::Expr value) { return expr::Selection(std::move(value)); }

// A write under a lease that changed no row: the lease decides whether that is an answer of
// true (the row was as wanted already) or of false.
task::Task<Result<bool>> changed_or_held(const Access& access, std::uint64_t changed, RunId id, std::string lease) {
    if (changed > 0) co_return true;
    co_return co_await access.holds_lease(id, std::move(lease));
}

// Deletes the run's attributes and inserts `attributes`, under the lease: the delete begins the
// transaction (the write takes its turn first), and the lease is checked again, holding the run's
// row, before the insert. False, with the delete rolled back, when the lease is gone.
task::Task<Result<bool>> replace_attributes(Access access, RunId id, std::string lease, Attributes attributes) {
    const std::string run = rows::id_text(id);
    // The delete carries the lease condition, so a lost lease deletes no attribute rows. A delete
    // of zero rows tells nothing, however, hence the check that follows.
    auto removal = access.table(access.tables.attributes)
                       .filter(expr::col("run_id").eq(run))
                       .filter(access.lease_held(id, lease))
                       .delete_();
    if (auto removed = co_await std::move(removal); !removed) co_return std::unexpected(std::move(removed).error());
    // The check share-locks the run's row where the server locks rows. This keeps other
    // transactions from changing the row, and so the lease, before the insert, which carries no
    // lease condition of its own.
    auto check = leased_row(access, id, lease).exists();
    auto held = co_await std::move(check);
    // An error or a false answer leaves as it is, and set_attributes then rolls back, undoing the
    // delete.
    if (!held || !*held) co_return held;
    auto insert = access.table(access.tables.attributes).insert_rows(rows::attribute_rows(run, attributes));
    if (auto inserted = co_await std::move(insert); !inserted) co_return std::unexpected(std::move(inserted).error());
    co_return true;
}

}  // namespace

// Claims the run for a new lease: it must be unfinished, with no lease or one whose expiry has
// passed. On success it answers the run, its journal entries and the new token. Otherwise it
// answers Missing when the run is gone or finished, and Busy when another lease is still live.
task::Task<Result<Claimed>> DatabaseStore::claim(RunId id, std::chrono::seconds lease) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    const db::neutral::Timestamp now = rows::to_db(rows::now());
    const std::string token = str::random::uuid7().to_string();
    // Expiry compares with <=, so a 30 s lease taken at t blocks a claim at t+20 (Busy) but not
    // one at t+30. Each claim writes a new token, so the former holder's lease-guarded writes stop
    // matching.
    auto update = access.run(id)
                      .filter(expr::Expr::in_list(expr::col("status"), rows::kUnfinished))
                      .filter(expr::Expr(expr::col("leased_until"))
                                  .is_null()
                                  .or_(expr::Expr(expr::col("leased_until")).compare(now, expr::CompareOp::le)))
                      .update(Values()
                                  .set("status", "running")
                                  .set("leased_until", rows::expiry(lease))
                                  .set("lease_token", token));
    auto changed = co_await std::move(update);
    if (!changed) co_return std::unexpected(std::move(changed).error());
    if (*changed > 0) {
        auto loading = rows::load_one(access, id);
        auto loaded = co_await std::move(loading);
        if (!loaded) co_return std::unexpected(std::move(loaded).error());
        if (!*loaded) co_return Claimed(Missing{});
        auto reading = rows::load_entries(access, id);
        auto entries = co_await std::move(reading);
        if (!entries) co_return std::unexpected(std::move(entries).error());
        co_return Claimed(Claim{std::move(**loaded), std::move(*entries), token});
    }
    // No row changed, so the status alone tells a missing or finished run apart from one held by a
    // live lease.
    auto lookup = access.run(id).limit(1).value<std::string>("status");
    auto status = co_await std::move(lookup);
    if (!status) co_return std::unexpected(std::move(status).error());
    const std::optional<Status> parsed = *status ? parse_status(**status) : std::nullopt;
    // A missing row or a status text that doesn't parse counts as Missing, like a finished run. An
    // unfinished run is Busy.
    if (!parsed || is_finished(*parsed)) co_return Claimed(Missing{});
    co_return Claimed(Busy{});
}

// Writes one journal entry, keyed by run, kind and name, only while the run is running under the
// lease. The values are selected from the leased row, so without that row nothing is inserted. The
// answer is false only when nothing was written and the lease is gone.
task::Task<Result<bool>> DatabaseStore::record(RunId id, std::string lease, run::Entry entry) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    // Inserted from the run's row under the lease; an entry already there keeps its started_at
    // and its place.
    Builder owner = leased_row(access, id, lease);
    // These ten columns must stay in the order of the insert's column list below, which takes them
    // by position.
    owner.query().columns = {bound(rows::id_text(id)),
                             bound(run::to_text(entry.kind)),
                             bound(entry.name),
                             bound(run::to_text(entry.status)),
                             bound(std::int64_t{entry.tries}),
                             bound(entry.output),
                             bound(entry.error),
                             bound(rows::to_db(entry.wake_at)),
                             bound(rows::to_db(entry.started_at)),
                             bound(rows::to_db(entry.finished_at))};
    Values update;
    // On conflict, these six columns take the incoming values. run_id, kind and name form the key,
    // and started_at keeps the first write's value.
    for (const char* column : {"status", "tries", "output", "error", "wake_at", "finished_at"}) {
        update = std::move(update).set(column, expr::excluded(column));
    }
    auto insert = Access::execute(
        owner, Operation::InsertUsing{
                   expr::Source::table(access.tables.steps),
                   {expr::col("run_id"), expr::col("kind"), expr::col("name"), expr::col("status"), expr::col("tries"),
                    expr::col("output"), expr::col("error"), expr::col("wake_at"), expr::col("started_at"),
                    expr::col("finished_at")},
                   std::move(owner.query()),
                   Conflict{Conflict::Upsert{{expr::col("run_id"), expr::col("kind"), expr::col("name")}, std::move(update)}}});
    auto written = co_await std::move(insert);
    if (!written) co_return std::unexpected(std::move(written).error());
    co_return co_await changed_or_held(access, *written, id, std::move(lease));
}

// Registers the token as this run's wait on value `number`, under the lease, then looks for that
// numbered value. resume numbers values from 1 per run and token, so a wait with number 2 receives
// the second delivered value. A found value is answered only after its wait is cleared, and a
// lease lost at either write answers LeaseLost.
task::Task<Result<Waited>> DatabaseStore::wait(RunId id, std::string lease, std::string token, std::uint32_t number) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    auto registering = rows::register_token(access, id, token, number, lease);
    auto registered = co_await std::move(registering);
    if (!registered) co_return std::unexpected(std::move(registered).error());
    if (std::holds_alternative<rows::NoLease>(*registered)) co_return Waited(waited::LeaseLost{});
    if (auto* taken = std::get_if<rows::TakenBy>(&*registered)) co_return Waited(waited::TokenTaken{taken->run});
    auto lookup = access.table(access.tables.resumes)
                      .filter(expr::col("run_id").eq(rows::id_text(id)))
                      .filter(expr::col("token").eq(token))
                      .filter(expr::col("number").eq(std::int64_t{number}))
                      .limit(1)
                      .value<std::string>("value");
    auto value = co_await std::move(lookup);
    if (!value) co_return std::unexpected(std::move(value).error());
    // No value yet, so the registered wait stays armed for resume to mark once this number is
    // reached.
    if (!*value) co_return Waited(waited::Waiting{});
    auto disarming = unwait(id, std::move(lease), std::move(token));
    auto disarmed = co_await std::move(disarming);
    if (!disarmed) co_return std::unexpected(std::move(disarmed).error());
    // The value was found, but the lease was lost while clearing the wait, so the value is not
    // handed out.
    if (!*disarmed) co_return Waited(waited::LeaseLost{});
    co_return Waited(waited::Value{std::move(**value)});
}

// Clears the run's wait on the token, under the lease, by nulling its number and resumed_at. This
// takes the wait out of the matches in waiter and resume. Answers false only when nothing changed
// and the lease is gone.
task::Task<Result<bool>> DatabaseStore::unwait(RunId id, std::string lease, std::string token) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    auto update = access.table(access.tables.waits)
                      .filter(expr::col("token").eq(token))
                      .filter(expr::col("run_id").eq(rows::id_text(id)))
                      .filter(access.lease_held(id, lease))
                      .update(Values()
                                  .set("number", std::optional<std::int64_t>{})
                                  .set("resumed_at", std::optional<db::neutral::Timestamp>{}));
    auto changed = co_await std::move(update);
    if (!changed) co_return std::unexpected(std::move(changed).error());
    co_return co_await changed_or_held(access, *changed, id, std::move(lease));
}

// Delivers a value to the unfinished run that holds the token, answering Unknown when there is
// none. It answers Wake with the run when some armed wait of that run on the token has a number
// the stored values now reach, and Stored otherwise.
task::Task<Result<Resumed>> DatabaseStore::resume(std::string token, std::string value) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    auto finding = rows::live_owner(access, token);
    auto owner = co_await std::move(finding);
    if (!owner) co_return std::unexpected(std::move(owner).error());
    const auto* holder = std::get_if<rows::Owner>(&*owner);
    if (holder == nullptr) co_return Resumed(resumed::Unknown{});
    const std::string run = holder->run;
    auto parsed = rows::parse_id(run);
    if (!parsed) co_return std::unexpected(std::move(parsed).error());
    // The stored values of this run and token. Their count numbers the next value and decides
    // which waits are reached.
    auto delivered = [&] {
        return access.table(access.tables.resumes).filter(expr::col("run_id").eq(run)).filter(expr::col("token").eq(token));
    };
    bool stored = false;
    for (int attempt = 0; attempt < rows::kAttempts && !stored; ++attempt) {
        // The next number is counted inside the insert, which lands only while the owner is
        // unfinished: a value for a run that finished meanwhile is dropped.
        Builder count = delivered().select(std::vector<expr::Selection>{expr::Selection(expr::count(expr::col("*")))});
        // The next number is one more than the count already stored: with 2 stored, the new row
        // gets 3.
        expr::Expr next = expr::Expr::Binary{expr::Box<expr::Expr>(expr::Expr::Subquery{expr::SharedSelect(std::move(count.query()))}),
                                             expr::BinaryOp::add, expr::Box<expr::Expr>(expr::Expr(std::int64_t{1}))};
        Builder source = access.runs().filter(access.unfinished(run)).shared_lock();
        source.query().columns = {bound(run), bound(token), expr::Selection(std::move(next)), bound(value),
                                  bound(rows::to_db(rows::now()))};
        // Conflicts are ignored. When this insert adds nothing, the run is checked and, if it is
        // still unfinished, the loop numbers again.
        auto insert = Access::execute(source, Operation::InsertUsing{
                                                  expr::Source::table(access.tables.resumes),
                                                  {expr::col("run_id"), expr::col("token"), expr::col("number"),
                                                   expr::col("value"), expr::col("created_at")},
                                                  std::move(source.query()), Conflict{Conflict::Ignore{}}});
        auto inserted = co_await std::move(insert);
        if (!inserted) co_return std::unexpected(std::move(inserted).error());
        if (*inserted > 0) {
            stored = true;
            break;
        }
        auto check = access.runs().filter(access.unfinished(run)).exists();
        auto alive = co_await std::move(check);
        if (!alive) co_return std::unexpected(std::move(alive).error());
        // Nothing was inserted because the run finished meanwhile, so the value is dropped, as for
        // an unknown token.
        if (!*alive) co_return Resumed(resumed::Unknown{});
    }
    // kAttempts tries that each added nothing while the run stayed unfinished end in an internal
    // error.
    if (!stored) {
        co_return std::unexpected(error::Error::internal(
            fmt::format("the workflow token `{}` got too many resumes at once to number its value", token)));
    }
    // Counted after the insert, so it includes values stored concurrently since then.
    auto counting = delivered().count();
    auto count = co_await std::move(counting);
    if (!count) co_return std::unexpected(std::move(count).error());
    // Armed waits (number set) of this run on the token that the count reaches: with 3 values
    // stored, a wait for 3 matches and one for 4 does not.
    auto satisfied = [&] {
        return access.table(access.tables.waits)
            .filter(expr::col("token").eq(token))
            .filter(expr::col("run_id").eq(run))
            .filter(expr::Expr(expr::col("number")).is_null().not_())
            .filter(expr::col("number").compare(static_cast<std::int64_t>(*count), expr::CompareOp::le));
    };
    auto marking = satisfied().update(Values().set("resumed_at", rows::to_db(rows::now())));
    if (auto marked = co_await std::move(marking); !marked) co_return std::unexpected(std::move(marked).error());
    auto check = satisfied().exists();
    auto waking = co_await std::move(check);
    if (!waking) co_return std::unexpected(std::move(waking).error());
    // Any reached wait means the run should be woken. With none, the value is kept for a later
    // wait.
    if (*waking) co_return Resumed(resumed::Wake{*parsed});
    co_return Resumed(resumed::Stored{*parsed});
}

// Answers the run of some armed wait on the token, whatever that run's status or lease. At most
// one row is read, so when several runs qualify, any one of them may be answered.
task::Task<Result<std::optional<RunId>>> DatabaseStore::waiter(std::string token) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    auto lookup = access.table(access.tables.waits)
                      .filter(expr::col("token").eq(token))
                      .filter(expr::Expr(expr::col("number")).is_null().not_())
                      .limit(1)
                      .value<std::string>("run_id");
    auto owner = co_await std::move(lookup);
    if (!owner) co_return std::unexpected(std::move(owner).error());
    if (!*owner) co_return std::optional<RunId>{};
    auto parsed = rows::parse_id(**owner);
    if (!parsed) co_return std::unexpected(std::move(parsed).error());
    co_return std::optional<RunId>(*parsed);
}

// Replaces the run's attributes in one transaction under the lease. It commits only on true. On
// false or an error it rolls back, handing the error to the rollback, and answers
// replace_attributes' result. A failed commit or rollback answers that failure instead.
task::Task<Result<bool>> DatabaseStore::set_attributes(RunId id, std::string lease, Attributes attributes) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    auto beginning = db::begin(access.connection);
    auto begun = co_await std::move(beginning);
    if (!begun) co_return std::unexpected(std::move(begun).error());
    std::optional<db::AnyTransaction> open(std::move(*begun));
    auto work = open->scope(replace_attributes(access, id, std::move(lease), std::move(attributes)));
    auto replaced = co_await std::move(work);
    if (replaced && *replaced) {
        auto committing = std::move(*open).commit();
        if (auto committed = co_await std::move(committing); !committed) co_return std::unexpected(std::move(committed).error());
        co_return true;
    }
    auto rolling = std::move(*open).rollback(replaced ? std::nullopt : std::optional<error::Error>(replaced.error()));
    if (auto rolled = co_await std::move(rolling); !rolled) co_return std::unexpected(std::move(rolled).error());
    co_return replaced;
}

// Moves the lease expiry to now plus `duration`, or to the latest instant if that overflows, while
// the run is running under the lease. Answers false when the lease is gone.
task::Task<Result<bool>> DatabaseStore::extend_lease(RunId id, std::string lease, std::chrono::seconds duration) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    auto update = access.run(id)
                      .filter(expr::col("status").eq("running"))
                      .filter(expr::col("lease_token").eq(lease))
                      .update(Values().set("leased_until", rows::expiry(duration)));
    auto changed = co_await std::move(update);
    if (!changed) co_return std::unexpected(std::move(changed).error());
    co_return *changed > 0;
}

// Ends a lease. Waiting parks the run with its wake time and clears the lease fields, under the
// lease. Completed and Failed load the run, set its output or error, clear wake_at and stamp
// finished_at with `now`. They purge the data when the run asks for that, and leave rows::finish
// to write the result only from running and under the lease.
task::Task<Result<bool>> DatabaseStore::release(RunId id, std::string lease, Release outcome, Timestamp now) {
    auto opening = rows::open(*this);
    auto found = co_await std::move(opening);
    if (!found) co_return std::unexpected(std::move(found).error());
    const Access& access = *found;
    if (auto* waiting = std::get_if<Waiting>(&outcome)) {
        auto update = access.run(id)
                          .filter(expr::col("status").eq("running"))
                          .filter(expr::col("lease_token").eq(lease))
                          .update(Values()
                                      .set("status", "waiting")
                                      .set("wake_at", rows::to_db(waiting->wake_at))
                                      .set("leased_until", std::optional<db::neutral::Timestamp>{})
                                      .set("lease_token", std::optional<std::string>{}));
        auto changed = co_await std::move(update);
        if (!changed) co_return std::unexpected(std::move(changed).error());
        co_return *changed > 0;
    }
    auto loading = rows::load_one(access, id);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    // A missing row or a run that isn't running answers false before any write. The lease itself
    // is checked by finish's update.
    if (!*loaded || (*loaded)->status != Status::running) co_return false;
    StoredRun record = std::move(**loaded);
    if (auto* completed = std::get_if<Completed>(&outcome)) {
        record.status = Status::completed;
        record.output = std::move(completed->output);
    } else {
        record.status = Status::failed;
        // Any outcome besides Waiting and Completed is read as Failed.
        record.error = std::move(std::get<Failed>(outcome).error);
    }
    record.wake_at.reset();
    record.finished_at = now;
    // With purge_data set, the input and context are reset and the output or error set just above
    // is dropped, as the purge leaves a finished run.
    if (record.purge_data) rows::purge(record);
    auto finishing = rows::finish(access, std::move(record), std::vector<std::string_view>(1, "running"), std::move(lease));
    co_return co_await std::move(finishing);
}

}  // namespace halvern::workflow::store::database
