#pragma once

#include <halvern/cache/cache_manager.hpp>
#include <halvern/cache/repository.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The cache of the current application, for code that doesn't hold the manager.
namespace halvern::cache {

/// The application's `CacheManager`, registered as an instance; panics outside the application
/// or when none is registered.
[[nodiscard]] std::shared_ptr<CacheManager> manager(std::source_location location = std::source_location::current());
/// The repository of the store `name` (`store` would clash with the namespace `cache::store`).
[[nodiscard]] Result<repository::Repository> store_named(std::string_view name);
/// The repository of the default store.
[[nodiscard]] Result<repository::Repository> default_store();

/// `Repository::forget` on the default store.
[[nodiscard]] task::Task<Result<bool>> forget(std::string key);
/// `Repository::increment_or_put` on the default store.
[[nodiscard]] task::Task<Result<std::int64_t>> increment_or_put(std::string key, std::int64_t amount, store::Ttl ttl);

/// `Repository::get` on the default store.
template <json::Readable T>
[[nodiscard]] task::Task<Result<std::optional<T>>> get(std::string key) {
    auto repository = default_store();
    if (!repository) co_return std::unexpected(std::move(repository).error());
    auto operation = repository->get<T>(std::move(key));
    co_return co_await std::move(operation);
}

/// `Repository::many` on the default store.
template <json::Readable T>
[[nodiscard]] task::Task<Result<std::vector<std::optional<T>>>> many(std::vector<std::string> keys) {
    auto repository = default_store();
    if (!repository) co_return std::unexpected(std::move(repository).error());
    auto operation = repository->many<T>(std::move(keys));
    co_return co_await std::move(operation);
}

namespace detail {
// The repository lives in this frame: its operations are coroutines on it, which a repository
// local to a function that returns before they run would leave dangling.
template <class T>
task::Task<Result<bool>> add_held(repository::Repository repository, std::string key, T value, store::Ttl ttl) {
    auto adding = repository.add(std::move(key), value, ttl);
    co_return co_await std::move(adding);
}
}  // namespace detail

/// `Repository::add` on the default store; the value is copied before the call returns.
template <json::Writable T>
[[nodiscard]] task::Task<Result<bool>> add(std::string key, const T& value, store::Ttl ttl) {
    auto repository = default_store();
    if (!repository) {
        return [](error::Error error) -> task::Task<Result<bool>> { co_return std::unexpected(std::move(error)); }(
                   std::move(repository).error());
    }
    return detail::add_held<T>(std::move(*repository), std::move(key), value, ttl);
}

}  // namespace halvern::cache
