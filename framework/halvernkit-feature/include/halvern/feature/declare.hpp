#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/registry.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Feature flags declared in code. A flag is a type with a default, registered under its name:
//
//   struct DarkMode {
//       static constexpr bool kApplicationWide = false;   // optional; per user unless true
//       static task::Task<Result<json::Value>> resolve(std::string_view scope);
//   };
//   HALVERN_FLAG(DarkMode, "dark_mode");
//
// `resolve` gives the flag's value for a scope the store holds nothing for; the first value
// resolved for a scope is stored, so it sticks (`halvern::feature::value`).
namespace halvern::feature {

/// One declared flag, as `HALVERN_FLAG` submits it.
struct FlagDeclaration {
    std::string_view name;
    /// The declaring type's full name; only the duplicate-name problem shows it.
    std::string_view (*type_name)();
    /// The flag's default for a scope; owns its argument.
    task::Task<Result<json::Value>> (*resolve)(std::string scope);
    /// Whether the flag has one application-wide value (scope "__global") rather than one per user.
    bool application_wide;
};

HALVERN_DECLARE_REGISTRY(FlagDeclaration, FLAG_REGISTRY)

/// What `HALVERN_FLAG` accepts.
template <class T>
concept Flag = requires(std::string_view scope) {
    { T::resolve(scope) } -> std::same_as<task::Task<Result<json::Value>>>;
};

/// The first declaration named exactly `name` (byte for byte), in registry order, or nullptr.
[[nodiscard]] const FlagDeclaration* declared(std::string_view name);
/// A declared name that differs from `name` only in "-" and "_" (the first in byte order), or none.
[[nodiscard]] std::optional<std::string> suggest(std::string_view name);
/// The boot problem of two declarations sharing a name: "the features `A` and `B` are all named
/// `{}`: give each its own `HALVERN_FLAG(..)`", or none.
[[nodiscard]] std::optional<std::string> duplicate_problem();

/// The same three over a given list of declarations instead of the registry.
[[nodiscard]] const FlagDeclaration* declared_in(std::span<const FlagDeclaration> flags, std::string_view name);
[[nodiscard]] std::optional<std::string> suggest_in(std::span<const FlagDeclaration> flags, std::string_view name);
[[nodiscard]] std::optional<std::string> duplicate_problem_in(std::span<const FlagDeclaration> flags);

namespace detail {

template <Flag T>
task::Task<Result<json::Value>> resolve_flag(std::string scope) {
    auto resolving = T::resolve(scope);
    co_return co_await std::move(resolving);
}

template <class T>
consteval bool is_application_wide() {
    if constexpr (requires { T::kApplicationWide; }) {
        return T::kApplicationWide;
    } else {
        return false;
    }
}

template <Flag T>
FlagDeclaration declaration_of(std::string_view name) {
    return FlagDeclaration{name, &halvern::type_name<T>, &resolve_flag<T>, is_application_wide<T>()};
}

}  // namespace detail

}  // namespace halvern::feature

/// Declares the flag type `Type` under the name `name` (a string literal) before `main` runs.
#define HALVERN_FLAG(Type, name) \
    HALVERN_SUBMIT(::halvern::feature::FLAG_REGISTRY, ::halvern::feature::detail::declaration_of<Type>(name))
