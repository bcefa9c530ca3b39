/*
 * A named cache lock: a key in a lock store, an owner token and a duration. Every method first
 * requires a current context, then passes the call on to the store. Without a given owner the
 * token is a random 32-character string, so two lock objects for the same key exclude each other.
 */
#include <halvern/cache/lock.hpp>

#include <halvern/context/context.hpp>
#include <halvern/str/random.hpp>

namespace halvern::cache::lock {

namespace {

constexpr std::string_view kRequester = "halvern::cache";

}  // namespace

std::string random_owner() { return str::random::random(32); }

CacheLock::CacheLock(std::shared_ptr<store::LockStore> store, std::string name, std::string key,
                     store::Ttl duration, std::optional<std::string> owner)
    : name_(std::move(name)),
      key_(std::move(key)),
      owner_(owner ? std::move(*owner) : random_owner()),
      duration_(duration),
      store_(std::move(store)) {}

task::Task<Result<bool>> CacheLock::acquire() const {
    (void)context::Context::expect_current(kRequester);
    // A duration of zero or less is refused with status 500 before the store is asked.
    if (duration_.count() <= 0) {
        co_return std::unexpected(
            error::Error::with_status(500, fmt::format("the cache lock `{}` needs a duration longer than zero", name_)));
    }
    auto operation = store_->acquire_lock(key_, owner_, duration_);
    co_return co_await std::move(operation);
}

task::Task<Result<bool>> CacheLock::release() const {
    (void)context::Context::expect_current(kRequester);
    auto operation = store_->release_lock(key_, owner_);
    co_return co_await std::move(operation);
}

task::Task<Result<>> CacheLock::force_release() const {
    (void)context::Context::expect_current(kRequester);
    auto operation = store_->force_release_lock(key_);
    co_return co_await std::move(operation);
}

// True when the key has any live owner, not only this lock's owner. A failure to read the owner is
// returned as an error.
task::Task<Result<bool>> CacheLock::is_held() const {
    (void)context::Context::expect_current(kRequester);
    auto operation = store_->lock_owner(key_);
    auto owner = co_await std::move(operation);
    if (!owner) co_return std::unexpected(std::move(owner).error());
    co_return owner->has_value();
}

}  // namespace halvern::cache::lock
