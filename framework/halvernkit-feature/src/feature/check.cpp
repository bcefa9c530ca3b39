/*
 * Gives code the value of a declared flag and lets tests fake values. `value` looks the name up
 * among the declarations, picks the scope (the global one for an application-wide flag) and hands
 * one request to `resolve_flags`, which prefers a fake, then a stored value, then the flag's
 * default; `active` reads that value as a truth. `fake` installs values into the container's
 * shared `Fakes` for the life of the returned `FakeScope`, whose destructor puts back what each
 * name held before.
 */
#include <halvern/feature/check.hpp>

#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>
#include <halvern/feature/declare.hpp>
#include <halvern/panic.hpp>

#include "feature/resolve_flags.hpp"

#include <fmt/format.h>

namespace halvern::feature {

// The scope of one model's values: type "User" and key "42" give "User:42".
std::string model_scope(std::string_view type, std::string_view key) { return fmt::format("{}:{}", type, key); }

// Returns a copy taken under the lock, so the caller holds nothing that a `FakeScope` may change
// while it is being read.
std::optional<json::Value> Fakes::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

FakeScope::FakeScope(std::shared_ptr<Fakes> fakes, std::vector<std::pair<std::string, json::Value>> values)
    : fakes_(std::move(fakes)) {
    std::lock_guard lock(fakes_->mutex_);
    for (auto& [name, value] : values) {
        auto it = fakes_->values_.find(name);
        // Records what the name held before, or none, before overwriting it; the destructor
        // replays these records.
        previous_.emplace_back(name, it == fakes_->values_.end() ? std::nullopt : std::optional(it->second));
        fakes_->values_.insert_or_assign(std::move(name), std::move(value));
    }
}

FakeScope::~FakeScope() {
    // A scope whose `fakes_` is empty has nothing to restore.
    if (!fakes_) return;
    std::lock_guard lock(fakes_->mutex_);
    // Latest first, so a name faked twice in one scope gets its value from before the scope.
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
        if (it->second) {
            fakes_->values_.insert_or_assign(it->first, std::move(*it->second));
        } else {
            fakes_->values_.erase(it->first);
        }
    }
}

FakeScope fake(std::vector<std::pair<std::string, json::Value>> values) {
    // The fakes live in the current context's container, so `resolve_flags` sees them when it is
    // given that container's services.
    const context::Context context = context::Context::expect_current("halvern::feature::fake()");
    std::shared_ptr<Fakes> fakes = context.services().get<Fakes>();
    if (!fakes) halvern::panic("`halvern::feature::fake()` needs the feature provider's `Fakes` in the container");
    return FakeScope(std::move(fakes), std::move(values));
}

std::string unknown_flag_message(std::string_view name) {
    if (auto suggestion = suggest(name)) return fmt::format("unknown flag `{}`, did you mean `{}`?", name, *suggestion);
    return fmt::format("unknown flag `{}`", name);
}

task::Task<Result<json::Value>> value(std::string name, std::string scope) {
    const context::Context context = context::Context::expect_current("halvern::feature::value()");
    const FlagDeclaration* flag = declared(name);
    if (flag == nullptr) co_return std::unexpected(error::Error::internal(unknown_flag_message(name)));
    // An application-wide flag ignores the given scope and is read at the global one.
    std::vector<detail::Wanted> wanted{{flag, flag->application_wide ? std::string(kGlobalScope) : std::move(scope)}};
    auto resolving = detail::resolve_flags(context.services(), std::move(wanted));
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved).error());
    // `resolve_flags` answers one value per request, in order, so the single answer is the front.
    co_return std::move(resolved->front());
}

// A per-user flag read this way resolves, and stores, its value under the global scope.
task::Task<Result<json::Value>> value(std::string name) { return value(std::move(name), std::string(kGlobalScope)); }

task::Task<Result<bool>> active(std::string name, std::string scope) {
    auto resolving = value(std::move(name), std::move(scope));
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved).error());
    const bool* flag = resolved->if_bool();
    // Only null and `false` count as inactive: `0`, an empty string or any other value reads as
    // active.
    co_return !resolved->is_null() && !(flag != nullptr && !*flag);
}

task::Task<Result<bool>> active(std::string name) { return active(std::move(name), std::string(kGlobalScope)); }

}  // namespace halvern::feature
