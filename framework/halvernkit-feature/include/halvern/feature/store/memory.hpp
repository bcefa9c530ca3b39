#pragma once

#include <halvern/feature/store/flag_store.hpp>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

// The store of the `memory` driver: values in this process only, lost when it ends.
namespace halvern::feature::store {

/// One mutex guards the map for each operation's whole run, and no operation suspends while it
/// holds it. Never fails. Thread-safe.
class MemoryStore final : public FlagStore {
protected:
    task::Task<Result<ValueMap>> do_values(Texts names, Texts scopes) override;
    task::Task<Result<std::optional<std::string>>> do_get_or_insert(std::string name, std::string scope,
                                                                    std::string value) override;
    task::Task<Result<>> do_set(std::string name, std::string scope, std::string value) override;
    task::Task<Result<>> do_set_for_all_scopes(std::string name, std::string value) override;
    task::Task<Result<>> do_forget(std::string name, std::string scope) override;
    task::Task<Result<>> do_purge(Texts names) override;
    /// One name per stored pair, in the map's order.
    task::Task<Result<Texts>> do_stored() override;

private:
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    std::mutex mutex_;
    std::unordered_map<Key, std::string, KeyHash> values_;
};

}  // namespace halvern::feature::store
