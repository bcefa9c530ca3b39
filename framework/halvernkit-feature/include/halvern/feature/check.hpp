#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Asking a declared flag for its value. A value lives in the flag store as compact JSON under
// (name, scope): a model's scope is "{type}:{key}" (the signed-in user's is the identity the
// guard gives, "app::models::user::User:7"), an application-wide one "__global". A scope the
// store holds nothing for takes the flag type's `resolve`, stored with `get_or_insert`, so the
// first value resolved for a scope is the one every process sees from then on.
namespace halvern::feature {

/// The scope of application-wide values.
inline constexpr std::string_view kGlobalScope = "__global";

/// The scope text of a model: "{type}:{key}".
[[nodiscard]] std::string model_scope(std::string_view type, std::string_view key);

/// The faked flag values of the application, by flag name: checks answer them for every scope
/// without touching the store. The feature provider registers one, empty. Thread-safe.
class Fakes {
public:
    /// The faked value of `name`, if any.
    [[nodiscard]] std::optional<json::Value> find(std::string_view name) const;

private:
    friend class FakeScope;
    mutable std::mutex mutex_;
    std::map<std::string, json::Value, std::less<>> values_;
};

/// Fakes values while it lives; when it goes, each name it faked gets back what it had before.
class [[nodiscard]] FakeScope {
public:
    FakeScope(std::shared_ptr<Fakes> fakes, std::vector<std::pair<std::string, json::Value>> values);
    FakeScope(const FakeScope&) = delete;
    FakeScope& operator=(const FakeScope&) = delete;
    FakeScope(FakeScope&&) noexcept = default;
    FakeScope& operator=(FakeScope&&) noexcept = delete;
    ~FakeScope();

private:
    std::shared_ptr<Fakes> fakes_;
    std::vector<std::pair<std::string, std::optional<json::Value>>> previous_;
};

/// Fakes `values` in the current application's `Fakes` (`fake({{"dark_mode", true}})`). Outside
/// the application, or without the feature provider's `Fakes`, a panic.
[[nodiscard]] FakeScope fake(std::vector<std::pair<std::string, json::Value>> values);

/// The value of the declared flag `name` for `scope` (an application-wide flag's is always that
/// of "__global"): a faked one, else the stored one, else the flag's default, stored first.
/// Fails with "unknown flag `{}`" (and ", did you mean `{}`?" with a suggestion) for an
/// undeclared name, with the store's error, or when a stored value isn't JSON. Only inside the
/// application.
[[nodiscard]] task::Task<Result<json::Value>> value(std::string name, std::string scope);
/// `value` of an application-wide flag.
[[nodiscard]] task::Task<Result<json::Value>> value(std::string name);
/// Whether the flag is on: its value is neither false nor null.
[[nodiscard]] task::Task<Result<bool>> active(std::string name, std::string scope);
[[nodiscard]] task::Task<Result<bool>> active(std::string name);

/// "unknown flag `{}`, did you mean `{}`?" with the declared name that differs only in "-" and
/// "_", else "unknown flag `{}`".
[[nodiscard]] std::string unknown_flag_message(std::string_view name);

}  // namespace halvern::feature
