/*
 * Keeps sessions in a mutex-guarded map in process memory. Each entry holds its payload, the user
 * key from the write's metadata, and the time it was written. Every operation completes under the
 * lock without suspending, and expiry is judged from the write time. Data is lost when the process
 * ends and is never shared with other processes.
 */
#include <halvern/session/memory_store.hpp>

#include <halvern/clock/now.hpp>

namespace halvern::session::store {

task::Task<Result<std::optional<std::string>>> MemoryStore::read(std::string id, std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    // An expired entry reads as missing but stays in the map until `clean_expired` or an overwrite
    // replaces it.
    if (found == entries_.end() || older_than(found->second.written, lifetime)) {
        co_return std::optional<std::string>();
    }
    co_return std::optional<std::string>(found->second.payload);
}

task::Task<Result<>> MemoryStore::write(std::string id, std::string payload, std::chrono::seconds,
                                        SessionMetadata metadata, bool write_as_new) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    // An update to an id the map no longer holds is dropped, as in FileStore; only new or
    // regenerated sessions create entries.
    if (found == entries_.end() && !write_as_new) co_return Result<>{};
    // Every write restamps the time, so each saved request extends the session's life.
    Entry entry{std::move(payload), std::move(metadata.user_key), clock::system_now()};
    if (found == entries_.end()) {
        entries_.emplace(std::move(id), std::move(entry));
    } else {
        found->second = std::move(entry);
    }
    co_return Result<>{};
}

task::Task<Result<>> MemoryStore::destroy(std::string id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
    co_return Result<>{};
}

task::Task<Result<>> MemoryStore::destroy_others(json::Value user, std::string spare) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& item) {
        // Entries with no user key never match, and `spare` keeps the caller's current session.
        return item.first != spare && item.second.user && *item.second.user == user;
    });
    co_return Result<>{};
}

task::Task<Result<>> MemoryStore::clean_expired(std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& item) { return older_than(item.second.written, lifetime); });
    co_return Result<>{};
}

}  // namespace halvern::session::store
