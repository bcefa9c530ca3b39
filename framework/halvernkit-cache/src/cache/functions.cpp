/*
 * Free functions that reach the CacheManager registered in the service container. Each call looks
 * the manager up again instead of keeping it.
 */
#include <halvern/cache/functions.hpp>

#include <halvern/container/instance.hpp>

namespace halvern::cache {

// The name and source location are passed to the container lookup.
std::shared_ptr<CacheManager> manager(std::source_location location) {
    return container::instance<CacheManager>("halvern::cache::manager()", location);
}

Result<repository::Repository> store_named(std::string_view name) { return manager()->store(name); }

Result<repository::Repository> default_store() { return manager()->default_store(); }

// The default store is resolved when the task runs. If resolving fails, that error is returned and
// no operation is made.
task::Task<Result<bool>> forget(std::string key) {
    auto repository = default_store();
    if (!repository) co_return std::unexpected(std::move(repository).error());
    auto operation = repository->forget(std::move(key));
    co_return co_await std::move(operation);
}

task::Task<Result<std::int64_t>> increment_or_put(std::string key, std::int64_t amount, store::Ttl ttl) {
    auto repository = default_store();
    if (!repository) co_return std::unexpected(std::move(repository).error());
    auto operation = repository->increment_or_put(std::move(key), amount, ttl);
    co_return co_await std::move(operation);
}

}  // namespace halvern::cache
