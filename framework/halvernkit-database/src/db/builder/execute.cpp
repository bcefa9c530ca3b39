/*
 * Helpers for running builder queries against selection lists. selects_all_columns and
 * selection_position decide how a column reference relates to the selected items, and
 * resolve_aggregate_column uses both to point a reference at a selection's output name or to drop
 * its qualifiers. unique_output_names gives every repeated output name a fresh alias drawn from
 * aggregate_alias, and single_row wraps one row as a row list.
 */
#include <halvern/db/builder/execute.hpp>

#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>

namespace halvern::db::builder::execute {

// An empty selection list counts as selecting every column, as does any item whose expression is a
// star column reference.
bool selects_all_columns(std::span<const expr::Selection> selections) noexcept {
    if (selections.empty()) return true;
    return std::any_of(selections.begin(), selections.end(), [](const expr::Selection& item) {
        const expr::ColumnRef* column = item.expr.column();
        return column != nullptr && column->is_star();
    });
}

// An unqualified reference matches an item by its output name. A qualified reference matches a
// column with the same name whose qualifiers end with the wanted ones, or which has none. The
// first match wins, and a star reference gives nullopt.
std::optional<std::size_t> selection_position(std::span<const expr::Selection> selections,
                                              const expr::ColumnRef& reference) noexcept {
    const std::string* name = reference.named();
    if (name == nullptr) return std::nullopt;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const expr::Selection& item = selections[i];
        if (reference.qualifiers.empty()) {
            const std::string* output = item.output_name();
            if (output != nullptr && *output == *name) return i;
            continue;
        }
        const expr::ColumnRef* column = item.expr.column();
        if (column == nullptr || column->named() == nullptr || *column->named() != *name) continue;
        const auto& own = column->qualifiers;
        const auto& wanted = reference.qualifiers;
        // Suffix match: wanted [a, b] matches own [s, a, b] but not own [b], because own is
        // shorter than wanted.
        if (own.empty() || (own.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), own.end() - wanted.size()))) {
            return i;
        }
    }
    return std::nullopt;
}

// A reference that names a selection with an output name is rewritten to that name with no
// qualifiers. Otherwise qualifiers are dropped only when every column is selected, and the
// reference is left unchanged in all other cases.
void resolve_aggregate_column(std::span<const expr::Selection> selections, expr::ColumnRef& reference) {
    if (auto position = selection_position(selections, reference)) {
        if (const std::string* output = selections[*position].output_name()) {
            reference.name = *output;
            reference.qualifiers.clear();
            return;
        }
    }
    if (selects_all_columns(selections)) reference.qualifiers.clear();
}

// The first pass records every output name in lower case so that no generated alias collides with
// a real one. The second pass keeps the first use of each name, compared without case, and renames
// later uses. Example: "id", "ID" keeps "id" and renames "ID" to halvern_aggregate_0, unless that
// name is already taken.
void unique_output_names(std::vector<expr::Selection>& selections) {
    std::set<std::string, std::less<>> taken;
    for (const expr::Selection& item : selections) {
        if (const std::string* output = item.output_name()) taken.insert(str::ascii::lower(*output));
    }
    std::set<std::string, std::less<>> seen;
    std::uint64_t counter = 0;
    for (expr::Selection& item : selections) {
        const std::string* output = item.output_name();
        if (output == nullptr) continue;
        if (seen.insert(str::ascii::lower(*output)).second) continue;
        std::string alias;
        do {
            // The counter keeps rising across skipped and used aliases, so no two duplicates are
            // handed the same number.
            alias = aggregate_alias(counter++);
        } while (taken.contains(alias));
        // Taken from now on, so no later duplicate can be given it too.
        taken.insert(alias);
        seen.insert(alias);
        item.alias = std::move(alias);
    }
}

std::string aggregate_alias(std::uint64_t counter) { return fmt::format("halvern_aggregate_{}", counter); }

std::vector<Values> single_row(Values row) {
    std::vector<Values> rows;
    rows.push_back(std::move(row));
    return rows;
}

}  // namespace halvern::db::builder::execute
