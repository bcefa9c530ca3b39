/*
 * An in-process store keeping values and locks in two maps of value plus optional expiry, guarded
 * by one mutex. Expired items are erased when a lookup finds them. They are also swept in bulk by
 * insert after enough writes, and by prune. No operation awaits, so each runs under the lock from
 * start to finish.
 */
#include <halvern/cache/memory.hpp>

#include <halvern/clock/now.hpp>

#include <algorithm>

namespace halvern::cache::memory {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// An entry with no expiry never expires. An expiry equal to now counts as expired.
bool is_live(const Entry& entry, TimePoint now) { return !entry.expires_at || *entry.expires_at > now; }

// Erasing here means even reads change the maps, which is why every lookup holds the mutex.
Entry* live_in(std::unordered_map<std::string, Entry>& map, const std::string& key, TimePoint now) {
    auto found = map.find(key);
    if (found == map.end()) return nullptr;
    if (!is_live(found->second, now)) {
        map.erase(found);
        return nullptr;
    }
    return &found->second;
}

}  // namespace

Entry* State::live_entry(const std::string& key, TimePoint now) { return live_in(entries, key, now); }
Entry* State::live_lock(const std::string& key, TimePoint now) { return live_in(locks, key, now); }

void State::insert(const std::string& key, std::string value, store::Ttl ttl, TimePoint now) {
    entries.insert_or_assign(key, Entry{std::move(value), store::expiry_after(now, ttl)});
    ++writes;
    // Measured against what the last sweep left rather than what is held now: writes under new
    // keys raise the number held as fast as they count, so a threshold of the items held would
    // never be reached by them and expired per-client keys would pile up.
    if (writes >= std::max<std::uint64_t>(left_by_sweep, 64)) {
        remove_expired(now);
        left_by_sweep = entries.size() + locks.size();
        writes = 0;
    }
}

void State::remove_expired(TimePoint now) {
    std::erase_if(entries, [&](const auto& item) { return !is_live(item.second, now); });
    std::erase_if(locks, [&](const auto& item) { return !is_live(item.second, now); });
}

// The count can include expired items that no sweep or lookup has removed yet.
std::size_t MemoryStore::held() const {
    std::lock_guard lock(mutex_);
    return state_.entries.size() + state_.locks.size();
}

// The entry changes only when the increment succeeds, and its expiry is kept.
Result<std::int64_t> MemoryStore::add_to(Entry& entry, const std::string& key, std::int64_t amount) {
    auto sum = store::incremented(key, entry.value, amount);
    if (sum) entry.value = std::to_string(*sum);
    return sum;
}

task::Task<Result<std::optional<std::string>>> MemoryStore::get(std::string key) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    const Entry* entry = state_.live_entry(key, now);
    if (entry == nullptr) co_return std::nullopt;
    co_return entry->value;
}

task::Task<Result<>> MemoryStore::put(std::string key, std::string value, store::Ttl ttl) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    state_.insert(key, std::move(value), ttl, now);
    co_return Result<>{};
}

task::Task<Result<bool>> MemoryStore::add(std::string key, std::string value, store::Ttl ttl) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    if (state_.live_entry(key, now) != nullptr) co_return false;
    state_.insert(key, std::move(value), ttl, now);
    co_return true;
}

task::Task<Result<std::optional<std::int64_t>>> MemoryStore::increment(std::string key, std::int64_t amount) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    Entry* entry = state_.live_entry(key, now);
    // A missing or expired key is not created; the result is empty.
    if (entry == nullptr) co_return std::nullopt;
    auto sum = add_to(*entry, key, amount);
    if (!sum) co_return std::unexpected(std::move(sum).error());
    co_return *sum;
}

task::Task<Result<bool>> MemoryStore::forget(std::string key) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    auto found = state_.entries.find(key);
    // An expired entry is still erased, but the result is false for it.
    if (found == state_.entries.end()) co_return false;
    const bool live = is_live(found->second, now);
    state_.entries.erase(found);
    co_return live;
}

task::Task<Result<>> MemoryStore::flush() {
    std::lock_guard lock(mutex_);
    // Only values are cleared: locks and the sweep counters stay as they were.
    state_.entries.clear();
    co_return Result<>{};
}

task::Task<Result<std::int64_t>> MemoryStore::increment_or_put(std::string key, std::int64_t amount, store::Ttl ttl) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    // An existing entry keeps its expiry, and ttl applies only to a new one. For example, with the
    // key absent and amount 5, the value "5" is stored and 5 is returned.
    if (Entry* entry = state_.live_entry(key, now)) co_return add_to(*entry, key, amount);
    state_.insert(key, std::to_string(amount), ttl, now);
    co_return amount;
}

task::Task<Result<bool>> MemoryStore::put_if_current(std::string key, std::optional<std::string> expected,
                                                     std::string value, store::Ttl ttl) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    const Entry* entry = state_.live_entry(key, now);
    // The write goes ahead if the key is absent and nothing was expected, or if it is present and
    // equals the expected value.
    const bool matches = entry == nullptr ? !expected.has_value() : expected && *expected == entry->value;
    if (!matches) co_return false;
    state_.insert(key, std::move(value), ttl, now);
    co_return true;
}

task::Task<Result<bool>> MemoryStore::touch(std::string key, store::Ttl ttl) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    Entry* entry = state_.live_entry(key, now);
    if (entry == nullptr) co_return false;
    // Only the expiry changes, so the value is untouched.
    entry->expires_at = store::expiry_after(now, ttl);
    co_return true;
}

task::Task<Result<std::vector<std::optional<std::string>>>> MemoryStore::many(std::vector<std::string> keys) {
    const auto now = clock::system_now();
    std::vector<std::optional<std::string>> values;
    values.reserve(keys.size());
    std::lock_guard lock(mutex_);
    // Results match keys one for one in order, and a duplicate key is answered each time.
    for (const std::string& key : keys) {
        const Entry* entry = state_.live_entry(key, now);
        values.push_back(entry == nullptr ? std::nullopt : std::optional<std::string>(entry->value));
    }
    co_return values;
}

task::Task<Result<>> MemoryStore::put_many(std::vector<store::Pair> pairs, store::Ttl ttl) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    for (store::Pair& pair : pairs) state_.insert(pair.first, std::move(pair.second), ttl, now);
    co_return Result<>{};
}

task::Task<Result<bool>> MemoryStore::prune() {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    state_.remove_expired(now);
    co_return true;
}

task::Task<Result<bool>> MemoryStore::acquire_lock(std::string key, std::string owner, store::Ttl ttl) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    // Any live lock blocks the attempt, even one held by the same owner.
    if (state_.live_lock(key, now) != nullptr) co_return false;
    // Locks bypass insert, so taking a lock never counts toward the sweep threshold.
    state_.locks.insert_or_assign(std::move(key), Entry{std::move(owner), store::expiry_after(now, ttl)});
    co_return true;
}

task::Task<Result<bool>> MemoryStore::release_lock(std::string key, std::string owner) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    const Entry* held = state_.live_lock(key, now);
    // A lock held by another owner, or one that has expired, is left alone and false is returned.
    if (held == nullptr || held->value != owner) co_return false;
    state_.locks.erase(key);
    co_return true;
}

task::Task<Result<>> MemoryStore::force_release_lock(std::string key) {
    std::lock_guard lock(mutex_);
    // Erases the lock whoever owns it, and succeeds even when there is none.
    state_.locks.erase(key);
    co_return Result<>{};
}

task::Task<Result<bool>> MemoryStore::refresh_lock(std::string key, std::string owner, store::Ttl ttl) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    Entry* held = state_.live_lock(key, now);
    if (held == nullptr || held->value != owner) co_return false;
    // Only the owner can extend the lock, and the new expiry is counted from now.
    held->expires_at = store::expiry_after(now, ttl);
    co_return true;
}

task::Task<Result<std::optional<std::string>>> MemoryStore::lock_owner(std::string key) {
    const auto now = clock::system_now();
    std::lock_guard lock(mutex_);
    const Entry* held = state_.live_lock(key, now);
    // An expired lock reads as having no owner.
    if (held == nullptr) co_return std::nullopt;
    co_return held->value;
}

}  // namespace halvern::cache::memory
