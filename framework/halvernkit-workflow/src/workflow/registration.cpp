/*
 * Looks up workflow definitions declared through HALVERN_WORKFLOW. Lookup by name uses an index
 * built once on first use, and lookup by path scans the registry. duplicate_names reports any name
 * declared twice.
 */
#include <halvern/workflow/registration.hpp>

#include <halvern/foundation/duplicate_names.hpp>

#include <map>
#include <vector>

namespace halvern::workflow::registration {
namespace {

const std::map<std::string_view, const Definition*, std::less<>>& index() {
    static const auto built = [] {
        std::map<std::string_view, const Definition*, std::less<>> by_name;
        // try_emplace keeps the first definition seen for a name. Later duplicates are ignored
        // here and reported by duplicate_names during the startup checks.
        for (const Definition& definition : WORKFLOW_REGISTRY().items()) by_name.try_emplace(definition.name, &definition);
        return by_name;
    }();
    return built;
}

}  // namespace

Result<const Definition*> find(std::string_view name) {
    auto found = index().find(name);
    if (found == index().end()) {
        // A run can name a workflow that no registered definition matches any more, so this is an
        // error result rather than a panic.
        return std::unexpected(error::Error::msg(fmt::format(
            "no workflow named `{}` is registered: was it renamed, or removed, after the run started?", name)));
    }
    return found->second;
}

const Definition* find_declared(std::string_view path) {
    for (const Definition& definition : WORKFLOW_REGISTRY().items()) {
        if (definition.path() == path) return &definition;
    }
    return nullptr;
}

std::optional<std::string> duplicate_names() {
    std::vector<foundation::NamedItem> items;
    for (const Definition& definition : WORKFLOW_REGISTRY().items()) items.push_back({definition.name, definition.path()});
    return foundation::duplicate_names_message("workflows", "HALVERN_WORKFLOW(..)", items);
}

}  // namespace halvern::workflow::registration
