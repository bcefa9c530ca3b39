#pragma once

#include <halvern/cache/store.hpp>

#include <memory>

// The base of the stores that stand in front of another store.
namespace halvern::cache::forwarding {

/// Hands every operation on to the store that `target` yields, held for the whole call, and
/// answers its error when there is none to hand it to. A store in front of another overrides
/// `target` and only the operations it changes.
class ForwardingStore : public store::CacheStore {
public:
    task::Task<Result<std::optional<std::string>>> get(std::string key) override;
    task::Task<Result<>> put(std::string key, std::string value, store::Ttl ttl) override;
    task::Task<Result<bool>> add(std::string key, std::string value, store::Ttl ttl) override;
    task::Task<Result<std::optional<std::int64_t>>> increment(std::string key, std::int64_t amount) override;
    task::Task<Result<bool>> forget(std::string key) override;
    task::Task<Result<>> flush() override;
    task::Task<Result<std::int64_t>> increment_or_put(std::string key, std::int64_t amount, store::Ttl ttl) override;
    task::Task<Result<bool>> put_if_current(std::string key, std::optional<std::string> expected, std::string value,
                                            store::Ttl ttl) override;
    task::Task<Result<bool>> touch(std::string key, store::Ttl ttl) override;
    task::Task<Result<std::vector<std::optional<std::string>>>> many(std::vector<std::string> keys) override;
    task::Task<Result<>> put_many(std::vector<store::Pair> pairs, store::Ttl ttl) override;
    task::Task<Result<bool>> prune() override;
    task::Task<Result<bool>> acquire_lock(std::string key, std::string owner, store::Ttl ttl) override;
    task::Task<Result<bool>> release_lock(std::string key, std::string owner) override;
    task::Task<Result<>> force_release_lock(std::string key) override;
    task::Task<Result<bool>> refresh_lock(std::string key, std::string owner, store::Ttl ttl) override;
    task::Task<Result<std::optional<std::string>>> lock_owner(std::string key) override;

protected:
    /// The store that serves the next operation.
    virtual task::Task<Result<std::shared_ptr<store::CacheStore>>> target() = 0;

private:
    template <class T, class Call>
    task::Task<Result<T>> forward(Call call);
};

}  // namespace halvern::cache::forwarding
