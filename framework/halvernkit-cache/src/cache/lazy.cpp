#include <halvern/cache/lazy.hpp>

namespace halvern::cache::lazy {

namespace {

task::Task<Result<std::shared_ptr<store::CacheStore>>> fail_with(std::string message) {
    co_return std::unexpected(error::Error::msg(std::move(message)));
}

}  // namespace

LazyStore::LazyStore(drivers::StoreRequest request, std::shared_ptr<const drivers::DriverFactory> factory,
                     container::services::Builder services)
    : slot_(fmt::format("cache store `{}`", request.name),
            [request, factory](container::services::Builder builder) { return (*factory)(std::move(builder), request); },
            std::move(services)) {}

std::shared_ptr<const drivers::DriverFactory> failing_factory(std::string message) {
    return std::make_shared<const drivers::DriverFactory>(
        [message = std::move(message)](container::services::Builder, drivers::StoreRequest) { return fail_with(message); });
}

// Each operation builds (or joins the build of) the store, then forwards to it; the store is held
// for the whole call.

task::Task<Result<std::optional<std::string>>> LazyStore::get(std::string key) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->get(std::move(key));
    co_return co_await std::move(operation);
}

task::Task<Result<>> LazyStore::put(std::string key, std::string value, store::Ttl ttl) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->put(std::move(key), std::move(value), ttl);
    co_return co_await std::move(operation);
}

task::Task<Result<bool>> LazyStore::add(std::string key, std::string value, store::Ttl ttl) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->add(std::move(key), std::move(value), ttl);
    co_return co_await std::move(operation);
}

task::Task<Result<std::optional<std::int64_t>>> LazyStore::increment(std::string key, std::int64_t amount) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->increment(std::move(key), amount);
    co_return co_await std::move(operation);
}

task::Task<Result<bool>> LazyStore::forget(std::string key) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->forget(std::move(key));
    co_return co_await std::move(operation);
}

task::Task<Result<>> LazyStore::flush() {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->flush();
    co_return co_await std::move(operation);
}

task::Task<Result<std::int64_t>> LazyStore::increment_or_put(std::string key, std::int64_t amount, store::Ttl ttl) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->increment_or_put(std::move(key), amount, ttl);
    co_return co_await std::move(operation);
}

task::Task<Result<bool>> LazyStore::put_if_current(std::string key, std::optional<std::string> expected, std::string value, store::Ttl ttl) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->put_if_current(std::move(key), std::move(expected), std::move(value), ttl);
    co_return co_await std::move(operation);
}

task::Task<Result<bool>> LazyStore::touch(std::string key, store::Ttl ttl) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->touch(std::move(key), ttl);
    co_return co_await std::move(operation);
}

task::Task<Result<std::vector<std::optional<std::string>>>> LazyStore::many(std::vector<std::string> keys) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->many(std::move(keys));
    co_return co_await std::move(operation);
}

task::Task<Result<>> LazyStore::put_many(std::vector<store::Pair> pairs, store::Ttl ttl) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->put_many(std::move(pairs), ttl);
    co_return co_await std::move(operation);
}

task::Task<Result<bool>> LazyStore::prune() {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->prune();
    co_return co_await std::move(operation);
}

task::Task<Result<bool>> LazyStore::acquire_lock(std::string key, std::string owner, store::Ttl ttl) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->acquire_lock(std::move(key), std::move(owner), ttl);
    co_return co_await std::move(operation);
}

task::Task<Result<bool>> LazyStore::release_lock(std::string key, std::string owner) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->release_lock(std::move(key), std::move(owner));
    co_return co_await std::move(operation);
}

task::Task<Result<>> LazyStore::force_release_lock(std::string key) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->force_release_lock(std::move(key));
    co_return co_await std::move(operation);
}

task::Task<Result<bool>> LazyStore::refresh_lock(std::string key, std::string owner, store::Ttl ttl) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->refresh_lock(std::move(key), std::move(owner), ttl);
    co_return co_await std::move(operation);
}

task::Task<Result<std::optional<std::string>>> LazyStore::lock_owner(std::string key) {
    auto built = co_await slot_.get();
    if (!built) co_return std::unexpected(std::move(built).error());
    auto operation = (*built)->lock_owner(std::move(key));
    co_return co_await std::move(operation);
}

}  // namespace halvern::cache::lazy
