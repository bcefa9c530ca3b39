/*
 * Turns a list of (flag, scope) requests into JSON values, in request order. A fake for the flag's
 * name wins; the rest are read with one batched `values` call, and each pair still missing gets
 * the flag's default through `first_value`, which stores it with `get_or_insert` so the first
 * value resolved for a scope sticks. Stored texts are parsed back, and text that isn't JSON is an
 * internal error.
 */
#include "feature/resolve_flags.hpp"

#include <halvern/feature/check.hpp>
#include <halvern/feature/store/store.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace halvern::feature::detail {

namespace {

Result<json::Value> stored_json(const Wanted& wanted, std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) {
        return std::unexpected(error::Error::internal(fmt::format("the `{}` feature's stored value for `{}` isn't JSON: {}",
                                                                  wanted.flag->name, wanted.scope,
                                                                  parsed.error().text())));
    }
    return std::move(*parsed);
}

std::vector<std::string_view> sorted_unique(std::vector<std::string_view> texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

// The flag's default for the scope, unless another caller stored a value first.
task::Task<Result<json::Value>> first_value(store::FlagStore& store, const Wanted& wanted) {
    // The default is resolved before the store is touched, so a concurrent caller may win the
    // insert; its stored value is then returned instead, so both callers agree.
    auto resolving = wanted.flag->resolve(wanted.scope);
    auto fallback = co_await std::move(resolving);
    if (!fallback) co_return std::unexpected(std::move(fallback).error());
    const std::string text = json::write(*fallback);
    auto insert = store.get_or_insert(wanted.flag->name, wanted.scope, text);
    auto existing = co_await std::move(insert);
    if (!existing) co_return std::unexpected(std::move(existing).error());
    if (*existing) co_return stored_json(wanted, **existing);
    co_return std::move(*fallback);
}

}  // namespace

task::Task<Result<std::vector<json::Value>>> resolve_flags(container::services::Services services,
                                                           std::vector<Wanted> wanted) {
    std::vector<std::optional<json::Value>> found(wanted.size());
    // Fakes match by name alone, whatever the scope.
    if (std::shared_ptr<Fakes> fakes = services.get<Fakes>()) {
        for (std::size_t i = 0; i < wanted.size(); ++i) found[i] = fakes->find(wanted[i].flag->name);
    }
    // Views into `wanted`, which the coroutine owns by value, so they stay valid across the
    // suspensions below.
    std::vector<std::string_view> names;
    std::vector<std::string_view> scopes;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (found[i]) continue;
        names.push_back(wanted[i].flag->name);
        scopes.push_back(wanted[i].scope);
    }
    // The store service is resolved only when something isn't faked, so an all-faked or empty
    // request needs no store.
    if (!names.empty()) {
        auto resolving = services.resolve<store::Store>();
        auto store = co_await std::move(resolving);
        if (!store) co_return std::unexpected(std::move(store).error());
        const std::vector<std::string_view> name_list = sorted_unique(std::move(names));
        const std::vector<std::string_view> scope_list = sorted_unique(std::move(scopes));
        // Reads the cross product of the distinct names and scopes: requests (a, global scope) and
        // (b, "User:1") read four pairs, and only the exact requested keys are used.
        auto reading = (**store)->values(name_list, scope_list);
        auto stored = co_await std::move(reading);
        if (!stored) co_return std::unexpected(std::move(stored).error());
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (found[i]) continue;
            auto hit = stored->find(store::Key{std::string(wanted[i].flag->name), wanted[i].scope});
            if (hit != stored->end()) {
                auto parsed = stored_json(wanted[i], hit->second);
                if (!parsed) co_return std::unexpected(std::move(parsed).error());
                found[i] = std::move(*parsed);
                continue;
            }
            // Missing pairs are defaulted one at a time; the first failure returns at once, while
            // defaults already stored stay stored.
            auto first = first_value(***store, wanted[i]);
            auto value = co_await std::move(first);
            if (!value) co_return std::unexpected(std::move(value).error());
            found[i] = std::move(*value);
        }
    }
    std::vector<json::Value> values;
    values.reserve(found.size());
    // Every slot is filled by now: each was faked, stored or defaulted, or an error was already
    // returned.
    for (std::optional<json::Value>& value : found) values.push_back(std::move(*value));
    co_return values;
}

}  // namespace halvern::feature::detail
