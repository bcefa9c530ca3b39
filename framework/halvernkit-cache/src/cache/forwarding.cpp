/*
 * ForwardingStore implements each store operation and each lock operation by asking target() which
 * store serves it, then passing the call on. Each operation moves its arguments into a lambda,
 * which forward stores in its own coroutine frame. Because of that, the arguments outlive the
 * operation function that returned the task. The caller awaits the task that forward returns; no
 * extra coroutine wraps it.
 */
#include <halvern/cache/forwarding.hpp>

namespace halvern::cache::forwarding {

// The call holds the operation's arguments, so each operation below is a plain function and the
// forward is the one coroutine between the caller and the target's own operation.
template <class T, class Call>
task::Task<Result<T>> ForwardingStore::forward(Call call) {
    // When target() fails, its error is returned and no operation runs on any store.
    auto finding = target();
    Result<std::shared_ptr<store::CacheStore>> serving = co_await std::move(finding);
    if (!serving) co_return std::unexpected(std::move(serving).error());
    // The call is moved and invoked once, so arguments moved out of the lambda are used exactly
    // once.
    auto operation = std::move(call)(**serving);
    co_return co_await std::move(operation);
}

task::Task<Result<std::optional<std::string>>> ForwardingStore::get(std::string key) {
    // The lambda is mutable so the captured key can be moved into the target's get rather than
    // copied.
    return forward<std::optional<std::string>>(
        [key = std::move(key)](store::CacheStore& to) mutable { return to.get(std::move(key)); });
}

task::Task<Result<>> ForwardingStore::put(std::string key, std::string value, store::Ttl ttl) {
    return forward<void>([key = std::move(key), value = std::move(value), ttl](store::CacheStore& to) mutable {
        return to.put(std::move(key), std::move(value), ttl);
    });
}

task::Task<Result<bool>> ForwardingStore::add(std::string key, std::string value, store::Ttl ttl) {
    return forward<bool>([key = std::move(key), value = std::move(value), ttl](store::CacheStore& to) mutable {
        return to.add(std::move(key), std::move(value), ttl);
    });
}

task::Task<Result<std::optional<std::int64_t>>> ForwardingStore::increment(std::string key, std::int64_t amount) {
    return forward<std::optional<std::int64_t>>(
        [key = std::move(key), amount](store::CacheStore& to) mutable { return to.increment(std::move(key), amount); });
}

task::Task<Result<bool>> ForwardingStore::forget(std::string key) {
    return forward<bool>([key = std::move(key)](store::CacheStore& to) mutable { return to.forget(std::move(key)); });
}

// Flush and prune carry no arguments, so their lambdas capture nothing.
task::Task<Result<>> ForwardingStore::flush() {
    return forward<void>([](store::CacheStore& to) { return to.flush(); });
}

task::Task<Result<std::int64_t>> ForwardingStore::increment_or_put(std::string key, std::int64_t amount, store::Ttl ttl) {
    return forward<std::int64_t>([key = std::move(key), amount, ttl](store::CacheStore& to) mutable {
        return to.increment_or_put(std::move(key), amount, ttl);
    });
}

// The absent-or-present expectation is moved through unchanged, so the target sees the same empty
// optional the caller gave.
task::Task<Result<bool>> ForwardingStore::put_if_current(std::string key, std::optional<std::string> expected,
                                                         std::string value, store::Ttl ttl) {
    return forward<bool>([key = std::move(key), expected = std::move(expected), value = std::move(value),
                          ttl](store::CacheStore& to) mutable {
        return to.put_if_current(std::move(key), std::move(expected), std::move(value), ttl);
    });
}

task::Task<Result<bool>> ForwardingStore::touch(std::string key, store::Ttl ttl) {
    return forward<bool>(
        [key = std::move(key), ttl](store::CacheStore& to) mutable { return to.touch(std::move(key), ttl); });
}

task::Task<Result<std::vector<std::optional<std::string>>>> ForwardingStore::many(std::vector<std::string> keys) {
    return forward<std::vector<std::optional<std::string>>>(
        [keys = std::move(keys)](store::CacheStore& to) mutable { return to.many(std::move(keys)); });
}

task::Task<Result<>> ForwardingStore::put_many(std::vector<store::Pair> pairs, store::Ttl ttl) {
    return forward<void>(
        [pairs = std::move(pairs), ttl](store::CacheStore& to) mutable { return to.put_many(std::move(pairs), ttl); });
}

task::Task<Result<bool>> ForwardingStore::prune() {
    return forward<bool>([](store::CacheStore& to) { return to.prune(); });
}

// Lock operations follow the same path, so a lock lives in whatever store target() yields at the
// time of each call.
task::Task<Result<bool>> ForwardingStore::acquire_lock(std::string key, std::string owner, store::Ttl ttl) {
    return forward<bool>([key = std::move(key), owner = std::move(owner), ttl](store::CacheStore& to) mutable {
        return to.acquire_lock(std::move(key), std::move(owner), ttl);
    });
}

task::Task<Result<bool>> ForwardingStore::release_lock(std::string key, std::string owner) {
    return forward<bool>([key = std::move(key), owner = std::move(owner)](store::CacheStore& to) mutable {
        return to.release_lock(std::move(key), std::move(owner));
    });
}

// No owner is passed: whether a forced release checks anything is up to the target.
task::Task<Result<>> ForwardingStore::force_release_lock(std::string key) {
    return forward<void>(
        [key = std::move(key)](store::CacheStore& to) mutable { return to.force_release_lock(std::move(key)); });
}

task::Task<Result<bool>> ForwardingStore::refresh_lock(std::string key, std::string owner, store::Ttl ttl) {
    return forward<bool>([key = std::move(key), owner = std::move(owner), ttl](store::CacheStore& to) mutable {
        return to.refresh_lock(std::move(key), std::move(owner), ttl);
    });
}

// An empty optional from the target, meaning no holder, is passed back as it is.
task::Task<Result<std::optional<std::string>>> ForwardingStore::lock_owner(std::string key) {
    return forward<std::optional<std::string>>(
        [key = std::move(key)](store::CacheStore& to) mutable { return to.lock_owner(std::move(key)); });
}

}  // namespace halvern::cache::forwarding
