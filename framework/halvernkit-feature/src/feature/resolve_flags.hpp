#pragma once

#include <halvern/container/services.hpp>
#include <halvern/error/error.hpp>
#include <halvern/feature/declare.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <string>
#include <vector>

namespace halvern::feature::detail {

/// A declared flag asked for at one scope.
struct Wanted {
    const FlagDeclaration* flag;
    std::string scope;
};

/// The value of each wanted flag at its scope, in order: a faked one, else the stored one, else
/// its default, stored with `get_or_insert` (so a value another process stored first wins). One
/// `values` call reads every stored one; the store is resolved only when something isn't faked.
[[nodiscard]] task::Task<Result<std::vector<json::Value>>> resolve_flags(container::services::Services services,
                                                                         std::vector<Wanted> wanted);

}  // namespace halvern::feature::detail
