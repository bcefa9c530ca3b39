/*
 * Public entry points of FlagStore: each copies its views and spans into owned strings and
 * forwards them to the matching do_ hook, so the coroutine implementations hold arguments that
 * stay valid across their suspensions.
 */
#include <halvern/feature/store/flag_store.hpp>

namespace halvern::feature::store {

namespace {

std::vector<std::string> owned(std::span<const std::string_view> texts) { return {texts.begin(), texts.end()}; }

}  // namespace

task::Task<Result<ValueMap>> FlagStore::values(std::span<const std::string_view> names,
                                               std::span<const std::string_view> scopes) {
    return do_values(owned(names), owned(scopes));
}

// The result is nullopt when this call stored value, else the value already stored, as both the
// memory and database stores implement it.
task::Task<Result<std::optional<std::string>>> FlagStore::get_or_insert(std::string_view name, const std::string& scope,
                                                                      std::string_view value) {
    return do_get_or_insert(std::string(name), scope, std::string(value));
}

task::Task<Result<>> FlagStore::set(std::string_view name, const std::string& scope, std::string_view value) {
    return do_set(std::string(name), scope, std::string(value));
}

task::Task<Result<>> FlagStore::set_for_all_scopes(std::string_view name, std::string_view value) {
    return do_set_for_all_scopes(std::string(name), std::string(value));
}

task::Task<Result<>> FlagStore::forget(std::string_view name, const std::string& scope) {
    return do_forget(std::string(name), scope);
}

task::Task<Result<>> FlagStore::purge(std::span<const std::string_view> names) { return do_purge(owned(names)); }

task::Task<Result<std::vector<std::string>>> FlagStore::stored() { return do_stored(); }

// The base answers every scope with an empty list.
task::Task<Result<std::vector<std::string>>> FlagStore::list(const std::string&) {
    co_return std::vector<std::string>{};
}

}  // namespace halvern::feature::store
