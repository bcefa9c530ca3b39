/*
 * Keeps flag values in an unordered map keyed by (name, scope) under one mutex. Each operation
 * does its work inside a block that releases the lock before the co_return, so the lock is never
 * held across a suspension. Nothing outlives the process, and try_emplace in get_or_insert makes
 * the first stored value win.
 */
#include <halvern/feature/store/memory.hpp>

#include <functional>
#include <string_view>
#include <unordered_set>

namespace halvern::feature::store {

// Mixes the scope's hash with shifted copies of the name's hash, so the result depends on which
// string is the name and which the scope.
std::size_t MemoryStore::KeyHash::operator()(const Key& key) const noexcept {
    const std::size_t name = std::hash<std::string>{}(key.first);
    return name ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (name << 6) + (name >> 2));
}

task::Task<Result<ValueMap>> MemoryStore::do_values(Texts names, Texts scopes) {
    ValueMap found;
    {
        std::lock_guard lock(mutex_);
        // One key reused for every lookup, its two strings overwritten per pair.
        Key key;
        for (const std::string& name : names) {
            key.first = name;
            for (const std::string& scope : scopes) {
                key.second = scope;
                if (auto it = values_.find(key); it != values_.end()) found.insert_or_assign(key, it->second);
            }
        }
    }
    co_return found;
}

task::Task<Result<std::optional<std::string>>> MemoryStore::do_get_or_insert(std::string name, std::string scope,
                                                                             std::string value) {
    std::optional<std::string> stored;
    {
        std::lock_guard lock(mutex_);
        // try_emplace leaves an existing entry untouched, so a later caller gets back the first
        // value instead of replacing it.
        auto [it, inserted] = values_.try_emplace(Key{std::move(name), std::move(scope)}, std::move(value));
        if (!inserted) stored = it->second;
    }
    co_return stored;
}

task::Task<Result<>> MemoryStore::do_set(std::string name, std::string scope, std::string value) {
    {
        std::lock_guard lock(mutex_);
        values_.insert_or_assign(Key{std::move(name), std::move(scope)}, std::move(value));
    }
    co_return Result<>{};
}

// Changes existing entries only; no entry is created for a name that has none.
task::Task<Result<>> MemoryStore::do_set_for_all_scopes(std::string name, std::string value) {
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, stored] : values_) {
            if (key.first == name) stored = value;
        }
    }
    co_return Result<>{};
}

task::Task<Result<>> MemoryStore::do_forget(std::string name, std::string scope) {
    {
        std::lock_guard lock(mutex_);
        values_.erase(Key{std::move(name), std::move(scope)});
    }
    co_return Result<>{};
}

task::Task<Result<>> MemoryStore::do_purge(Texts names) {
    const std::unordered_set<std::string_view> purged(names.begin(), names.end());
    {
        std::lock_guard lock(mutex_);
        std::erase_if(values_, [&](const auto& entry) { return purged.contains(entry.first.first); });
    }
    co_return Result<>{};
}

// One name per entry in map order, so a name stored under two scopes appears twice.
task::Task<Result<std::vector<std::string>>> MemoryStore::do_stored() {
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        names.reserve(values_.size());
        for (const auto& entry : values_) names.push_back(entry.first.first);
    }
    co_return names;
}

}  // namespace halvern::feature::store
