#pragma once

#include <halvern/cache/forwarding.hpp>
#include <halvern/cache/store.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A store in front of other stores, for a cache that keeps working when its first store fails.
namespace halvern::cache::failover {

/// One store of the list, with the time until which it is skipped after a failure.
class Member {
public:
    Member(std::string name, std::shared_ptr<store::CacheStore> store);

    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] const std::shared_ptr<store::CacheStore>& store() const noexcept { return store_; }

    /// Whether to skip the member now; once its time has passed the caller probes it, and every
    /// other caller skips it for 10 more seconds.
    [[nodiscard]] bool should_skip();
    /// Marks it failed for 10 seconds; true when it had no mark before.
    bool mark_failed();
    void mark_available();

private:
    std::string name_;
    std::shared_ptr<store::CacheStore> store_;
    std::mutex mutex_;
    std::optional<std::chrono::system_clock::time_point> unavailable_until_;
};

/// Sends the data operations to the first member that answers, skipping a failed member for 10
/// seconds (the last member is always asked) and warning "The cache failed over to its next
/// store" on a member's first failure; an `UnusableValue` answer is returned at once. The lock
/// operations always go to the first member. Thread-safe.
class FailoverStore final : public forwarding::ForwardingStore {
public:
    /// `members` must not be empty.
    FailoverStore(std::string name, std::vector<std::pair<std::string, std::shared_ptr<store::CacheStore>>> members);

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

protected:
    /// The first member, which serves every lock operation.
    task::Task<Result<std::shared_ptr<store::CacheStore>>> target() override;

private:
    template <class T, class Call>
    task::Task<Result<T>> try_each(Call call);
    /// Records a member's failure: the mark, and the event on its first one.
    void failed(Member& member, const error::Error& error) const;

    std::string name_;
    std::vector<std::unique_ptr<Member>> members_;
};

}  // namespace halvern::cache::failover
