/*
 * Defers building a workflow store until an operation first needs it. The constructor only hands
 * inner_ a label, a factory and the app's service builder, so the driver is not called here. Every
 * operation awaits inner_.get(), returns the build error as its own result if building failed, and
 * otherwise awaits the matching call on the built store and returns that result as is.
 */
#include <halvern/workflow/store/lazy.hpp>

#include <fmt/format.h>

#include <utility>

namespace halvern::workflow::store::lazy {

// Construction stays cheap and cannot fail on the driver's account; any driver failure is deferred
// to the first operation.
LazyStore::LazyStore(std::string name, config::workflow::WorkflowStore settings,
                     std::shared_ptr<const drivers::Driver> driver, container::services::Builder app)
    : inner_(fmt::format("workflow store `{}`", name),
             [name, settings = std::move(settings), driver = std::move(driver)](container::services::Builder services) {
                 // name, settings and driver are captured by value so the factory outlives the
                 // constructor's arguments; the driver is dereferenced only when the factory runs,
                 // with the builder inner_ passes it and a StoreRequest of the store's name and
                 // settings.
                 return (*driver)(std::move(services), drivers::StoreRequest{name, settings});
             },
             std::move(app)) {}

// Each operation resolves the inner store (building it on first use) and forwards unchanged.

task::Task<Result<Created>> LazyStore::create(NewRun run) {
    // A failed build surfaces as this call's error, with the same type as a failure from the inner
    // create, so callers cannot tell the two apart.
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    auto call = (*inner)->create(std::move(run));
    co_return co_await std::move(call);
}

task::Task<Result<Claimed>> LazyStore::claim(RunId id, std::chrono::seconds lease) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // The lease duration is passed through, so expiry is judged entirely by the inner store.
    auto call = (*inner)->claim(id, lease);
    co_return co_await std::move(call);
}

task::Task<Result<bool>> LazyStore::record(RunId id, std::string lease, run::Entry entry) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // The lease string and entry are moved into the inner call; this wrapper checks neither.
    auto call = (*inner)->record(id, std::move(lease), std::move(entry));
    co_return co_await std::move(call);
}

task::Task<Result<Waited>> LazyStore::wait(RunId id, std::string lease, std::string token, std::uint32_t number) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // Token, lease and count pass through unexamined; whatever Waited alternative the inner store
    // picks is returned.
    auto call = (*inner)->wait(id, std::move(lease), std::move(token), number);
    co_return co_await std::move(call);
}

task::Task<Result<bool>> LazyStore::unwait(RunId id, std::string lease, std::string token) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // The bool comes straight from the inner unwait; the wrapper adds no lease check of its own.
    auto call = (*inner)->unwait(id, std::move(lease), std::move(token));
    co_return co_await std::move(call);
}

task::Task<Result<Resumed>> LazyStore::resume(std::string token, std::string value) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // Token and value are moved in; the Resumed result is the inner store's own.
    auto call = (*inner)->resume(std::move(token), std::move(value));
    co_return co_await std::move(call);
}

task::Task<Result<std::optional<RunId>>> LazyStore::waiter(std::string token) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // An empty optional from the inner store comes back as an empty optional here.
    auto call = (*inner)->waiter(std::move(token));
    co_return co_await std::move(call);
}

task::Task<Result<bool>> LazyStore::set_attributes(RunId id, std::string lease, Attributes attributes) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // The attribute set is moved whole; the inner store decides whether the lease allows it.
    auto call = (*inner)->set_attributes(id, std::move(lease), std::move(attributes));
    co_return co_await std::move(call);
}

task::Task<Result<bool>> LazyStore::extend_lease(RunId id, std::string lease, std::chrono::seconds duration) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // The new duration is handed on untouched; how it is measured is the inner store's choice.
    auto call = (*inner)->extend_lease(id, std::move(lease), duration);
    co_return co_await std::move(call);
}

task::Task<Result<bool>> LazyStore::release(RunId id, std::string lease, Release outcome, Timestamp now) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // The outcome variant is moved through, so the inner store sees the same Waiting, Completed or
    // Failed value, along with the caller's timestamp.
    auto call = (*inner)->release(id, std::move(lease), std::move(outcome), now);
    co_return co_await std::move(call);
}

task::Task<Result<std::optional<StoredRun>>> LazyStore::load(RunId id) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // Loading never builds anything beyond the inner store itself; a missing run is the inner
    // store's empty optional.
    auto call = (*inner)->load(id);
    co_return co_await std::move(call);
}

task::Task<Result<std::optional<std::vector<run::Entry>>>> LazyStore::entries(RunId id) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // Entries are returned as the inner store reports them, empty optional included.
    auto call = (*inner)->entries(id);
    co_return co_await std::move(call);
}

task::Task<Result<std::vector<StoredRun>>> LazyStore::list(Filter filter) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // The filter is moved whole, limit and all, to the inner list.
    auto call = (*inner)->list(std::move(filter));
    co_return co_await std::move(call);
}

task::Task<Result<bool>> LazyStore::cancel(RunId id, std::optional<std::string> reason, Timestamp now) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // Cancellation needs no lease here; the inner store sets its own conditions.
    auto call = (*inner)->cancel(id, std::move(reason), now);
    co_return co_await std::move(call);
}

task::Task<Result<bool>> LazyStore::retry(RunId id, Timestamp now) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // The caller's timestamp reaches the inner retry unchanged.
    auto call = (*inner)->retry(id, now);
    co_return co_await std::move(call);
}

task::Task<Result<std::vector<StoredRun>>> LazyStore::overdue(Timestamp now) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // The overdue scan runs entirely in the inner store against the given time.
    auto call = (*inner)->overdue(now);
    co_return co_await std::move(call);
}

task::Task<Result<std::uint64_t>> LazyStore::prune(Timestamp cutoff) {
    auto getting = inner_.get();
    Result<std::shared_ptr<Store>> inner = co_await std::move(getting);
    if (!inner) co_return std::unexpected(std::move(inner).error());
    // The pruned count is the inner store's figure for runs finished before cutoff.
    auto call = (*inner)->prune(cutoff);
    co_return co_await std::move(call);
}

}  // namespace halvern::workflow::store::lazy
