/*
 * A cache store that tries its members in order for every operation. A member that has failed is
 * skipped for kRetryAfter, and after that a single caller probes it again. A success, or an error
 * accepted by store::is_unusable, ends the walk and marks the member available. Any other error
 * marks the member failed and moves on to the next one. A warning is logged only when a member
 * first goes from available to failed. Members are owned through unique_ptr, so each Member and
 * its mutex keep a fixed address.
 */
#include <halvern/cache/failover.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/panic.hpp>
#include <halvern/trace/subscriber.hpp>

namespace halvern::cache::failover {

namespace {

// The cooldown after a failure, and also the gap between probes of a failed member.
constexpr std::chrono::seconds kRetryAfter{10};

}  // namespace

Member::Member(std::string name, std::shared_ptr<store::CacheStore> store)
    : name_(std::move(name)), store_(std::move(store)) {}

// Returns true while the cooldown runs. Once it has passed, this call pushes the deadline forward
// and goes ahead as the probe. For example, a member fails at t=0, so it is unavailable until 10.
// A call at t=5 skips it. A call at t=12 proceeds and sets the deadline to 22, and a call at t=13
// skips it.
bool Member::should_skip() {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    if (!unavailable_until_) return false;
    if (now < *unavailable_until_) return true;
    // This caller probes; the others keep skipping while it does.
    unavailable_until_ = now + kRetryAfter;
    return false;
}

// Returns true only on the change from available to failed. A repeated failure, including a failed
// probe, just extends the deadline.
bool Member::mark_failed() {
    std::lock_guard lock(mutex_);
    const bool first = !unavailable_until_.has_value();
    unavailable_until_ = clock::system_now() + kRetryAfter;
    return first;
}

void Member::mark_available() {
    std::lock_guard lock(mutex_);
    unavailable_until_.reset();
}

FailoverStore::FailoverStore(std::string name,
                             std::vector<std::pair<std::string, std::shared_ptr<store::CacheStore>>> members)
    : name_(std::move(name)) {
    // At least one member is required because try_each computes size minus one and needs the last
    // member to have been tried.
    if (members.empty()) halvern::panic("a failover cache store needs at least one store");
    for (auto& [member, store] : members) members_.push_back(std::make_unique<Member>(std::move(member), std::move(store)));
}

void FailoverStore::failed(Member& member, const error::Error& error) const {
    // Only the first failure of an outage is logged.
    if (!member.mark_failed()) return;
    foundation::telemetry::record_error(error, [&](trace::Value field) {
        trace::message(trace::Level::warn, "halvern::cache", "The cache failed over to its next store",
                       trace::Fields{{"store", name_}, {"failed_store", member.name()}, {"error", std::move(field)}});
    });
}

// Each member is asked with its own copies of the arguments, so a failed attempt leaves them for
// the next one.
template <class T, class Call>
task::Task<Result<T>> FailoverStore::try_each(Call call) {
    std::optional<error::Error> last;
    // The last member is never skipped. So when the loop ends without returning, the last member
    // was tried and failed, and last holds its error.
    const std::size_t last_index = members_.size() - 1;
    for (std::size_t index = 0; index < members_.size(); ++index) {
        Member& member = *members_[index];
        if (index < last_index && member.should_skip()) continue;
        auto operation = call(*member.store());
        Result<T> answer = co_await std::move(operation);
        if (answer || store::is_unusable(answer.error())) {
            member.mark_available();
            co_return answer;
        }
        failed(member, answer.error());
        last = std::move(answer).error();
    }
    co_return std::unexpected(std::move(*last));
}

task::Task<Result<std::optional<std::string>>> FailoverStore::get(std::string key) {
    // The lambda captures key by reference, which holds because try_each is awaited inside this
    // coroutine. member.get takes its own copy.
    auto walk = try_each<std::optional<std::string>>([&](store::CacheStore& member) { return member.get(key); });
    co_return co_await std::move(walk);
}

task::Task<Result<>> FailoverStore::put(std::string key, std::string value, store::Ttl ttl) {
    // The value is written only to the first member that answers, not to every member.
    auto walk = try_each<void>([&](store::CacheStore& member) { return member.put(key, value, ttl); });
    co_return co_await std::move(walk);
}

task::Task<Result<bool>> FailoverStore::add(std::string key, std::string value, store::Ttl ttl) {
    auto walk = try_each<bool>([&](store::CacheStore& member) { return member.add(key, value, ttl); });
    co_return co_await std::move(walk);
}

task::Task<Result<std::optional<std::int64_t>>> FailoverStore::increment(std::string key, std::int64_t amount) {
    auto walk = try_each<std::optional<std::int64_t>>([&](store::CacheStore& member) { return member.increment(key, amount); });
    co_return co_await std::move(walk);
}

task::Task<Result<bool>> FailoverStore::forget(std::string key) {
    auto walk = try_each<bool>([&](store::CacheStore& member) { return member.forget(key); });
    co_return co_await std::move(walk);
}

task::Task<Result<>> FailoverStore::flush() {
    auto walk = try_each<void>([&](store::CacheStore& member) { return member.flush(); });
    co_return co_await std::move(walk);
}

task::Task<Result<std::int64_t>> FailoverStore::increment_or_put(std::string key, std::int64_t amount, store::Ttl ttl) {
    auto walk = try_each<std::int64_t>([&](store::CacheStore& member) { return member.increment_or_put(key, amount, ttl); });
    co_return co_await std::move(walk);
}

task::Task<Result<bool>> FailoverStore::put_if_current(std::string key, std::optional<std::string> expected, std::string value, store::Ttl ttl) {
    auto walk = try_each<bool>([&](store::CacheStore& member) { return member.put_if_current(key, expected, value, ttl); });
    co_return co_await std::move(walk);
}

task::Task<Result<bool>> FailoverStore::touch(std::string key, store::Ttl ttl) {
    auto walk = try_each<bool>([&](store::CacheStore& member) { return member.touch(key, ttl); });
    co_return co_await std::move(walk);
}

task::Task<Result<std::vector<std::optional<std::string>>>> FailoverStore::many(std::vector<std::string> keys) {
    auto walk = try_each<std::vector<std::optional<std::string>>>([&](store::CacheStore& member) { return member.many(keys); });
    co_return co_await std::move(walk);
}

task::Task<Result<>> FailoverStore::put_many(std::vector<store::Pair> pairs, store::Ttl ttl) {
    auto walk = try_each<void>([&](store::CacheStore& member) { return member.put_many(pairs, ttl); });
    co_return co_await std::move(walk);
}

task::Task<Result<bool>> FailoverStore::prune() {
    auto walk = try_each<bool>([&](store::CacheStore& member) { return member.prune(); });
    co_return co_await std::move(walk);
}

// Always reports the first member, whatever its availability.
task::Task<Result<std::shared_ptr<store::CacheStore>>> FailoverStore::target() {
    co_return members_.front()->store();
}

}  // namespace halvern::cache::failover
