/*
 * Looks flag declarations up by name, suggests near spellings and reports duplicate names. Each
 * public function runs its `_in` form over the registry's items, so a test can pass its own list
 * instead.
 */
#include <halvern/feature/declare.hpp>

#include <halvern/foundation/duplicate_names.hpp>

#include <algorithm>
#include <vector>

namespace halvern::feature {

namespace {

std::string hyphens_as_underscores(std::string_view name) {
    std::string normal(name);
    std::replace(normal.begin(), normal.end(), '-', '_');
    return normal;
}

std::span<const FlagDeclaration> registered() { return FLAG_REGISTRY().items(); }

}  // namespace

// A linear scan where the first match wins, so with a duplicated name the earlier registration is
// used.
const FlagDeclaration* declared_in(std::span<const FlagDeclaration> flags, std::string_view name) {
    for (const FlagDeclaration& flag : flags) {
        if (flag.name == name) return &flag;
    }
    return nullptr;
}

// Both sides map "-" to "_" and the candidates are sorted first, so the answer is deterministic:
// "dark-mode" with "dark_mode" declared suggests "dark_mode". An exact match is skipped, so a name
// never suggests itself.
std::optional<std::string> suggest_in(std::span<const FlagDeclaration> flags, std::string_view name) {
    const std::string wanted = hyphens_as_underscores(name);
    std::vector<std::string_view> names;
    names.reserve(flags.size());
    for (const FlagDeclaration& flag : flags) names.push_back(flag.name);
    std::sort(names.begin(), names.end());
    for (std::string_view candidate : names) {
        if (candidate != name && hyphens_as_underscores(candidate) == wanted) return std::string(candidate);
    }
    return std::nullopt;
}

std::optional<std::string> duplicate_problem_in(std::span<const FlagDeclaration> flags) {
    std::vector<foundation::NamedItem> items;
    items.reserve(flags.size());
    // Pairs each name with its type's name so the message can tell the declaring types apart.
    for (const FlagDeclaration& flag : flags) items.push_back({flag.name, flag.type_name()});
    return foundation::duplicate_names_message("features", "HALVERN_FLAG(..)", items);
}

const FlagDeclaration* declared(std::string_view name) { return declared_in(registered(), name); }

std::optional<std::string> suggest(std::string_view name) { return suggest_in(registered(), name); }

std::optional<std::string> duplicate_problem() { return duplicate_problem_in(registered()); }

}  // namespace halvern::feature
