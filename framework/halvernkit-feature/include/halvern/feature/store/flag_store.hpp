#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where feature-flag values live: one text per (name, scope), written and read only through the
// eight operations of `FlagStore`. The store never parses a scope or a value.
namespace halvern::feature::store {

/// A stored value's identity: the flag's name, then the scope.
using Key = std::pair<std::string, std::string>;
/// What `values` yields: every requested pair that has a stored value, in key order.
using ValueMap = std::map<Key, std::string>;

/// The flag-store contract. Any number of tasks may call a store at once. The public operations
/// copy their arguments into the task they return, so the caller's texts need not outlive the
/// call; a store implements the `do_` hooks, which own their arguments.
class FlagStore {
public:
    virtual ~FlagStore() = default;

    /// The stored value of every pair of a name of `names` and a scope of `scopes`; pairs without
    /// one are absent, and an empty list of either gives an empty map.
    [[nodiscard]] task::Task<Result<ValueMap>> values(std::span<const std::string_view> names,
                                                      std::span<const std::string_view> scopes);
    /// The value already stored for (name, scope), unchanged; when none is, stores `value` and
    /// yields none. Of several concurrent calls for one pair exactly one stores its value.
    [[nodiscard]] task::Task<Result<std::optional<std::string>>> get_or_insert(std::string_view name,
                                                                             const std::string& scope,
                                                                             std::string_view value);
    /// Stores `value` for (name, scope), replacing an earlier one.
    [[nodiscard]] task::Task<Result<>> set(std::string_view name, const std::string& scope, std::string_view value);
    /// Replaces the value of every stored scope of `name`; creates no value.
    [[nodiscard]] task::Task<Result<>> set_for_all_scopes(std::string_view name, std::string_view value);
    /// Deletes the value of (name, scope), if there is one.
    [[nodiscard]] task::Task<Result<>> forget(std::string_view name, const std::string& scope);
    /// Deletes every value of each name of `names`, under every scope; an empty list deletes nothing.
    [[nodiscard]] task::Task<Result<>> purge(std::span<const std::string_view> names);
    /// The names with at least one stored value; unsorted, and a name may repeat.
    [[nodiscard]] task::Task<Result<std::vector<std::string>>> stored();
    /// A list the store may offer; by default, and in both of the framework's stores, empty.
    [[nodiscard]] virtual task::Task<Result<std::vector<std::string>>> list(const std::string& argument);

protected:
    using Texts = std::vector<std::string>;
    [[nodiscard]] virtual task::Task<Result<ValueMap>> do_values(Texts names, Texts scopes) = 0;
    [[nodiscard]] virtual task::Task<Result<std::optional<std::string>>> do_get_or_insert(std::string name,
                                                                                        std::string scope,
                                                                                        std::string value) = 0;
    [[nodiscard]] virtual task::Task<Result<>> do_set(std::string name, std::string scope, std::string value) = 0;
    [[nodiscard]] virtual task::Task<Result<>> do_set_for_all_scopes(std::string name, std::string value) = 0;
    [[nodiscard]] virtual task::Task<Result<>> do_forget(std::string name, std::string scope) = 0;
    [[nodiscard]] virtual task::Task<Result<>> do_purge(Texts names) = 0;
    [[nodiscard]] virtual task::Task<Result<Texts>> do_stored() = 0;
};

using FlagStorePtr = std::unique_ptr<FlagStore>;

}  // namespace halvern::feature::store
