#pragma once

#include <halvern/db/builder/values.hpp>
#include <halvern/db/neutral/value.hpp>
#include <halvern/panic.hpp>

#include <algorithm>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::model::lifecycle {

/// One changed column: its name (static text from the model's column list) and its values before
/// and after, owned.
struct Change {
    std::string_view column;
    db::neutral::value::Value old;
    db::neutral::value::Value new_;
};

namespace detail {
/// What a listener on the queue may not ask of the names it receives.
[[noreturn]] void names_only(std::source_location caller);
}  // namespace detail

/// The columns an update changed. Built in this process it is the full form: the model before
/// and after and, in the model's column order, each column whose value differs. A listener that
/// runs on the queue gets the names-only form, which holds the changed column names and nothing
/// else; the operations marked full form stop on it with a message naming the fix.
template <class M>
class Changes {
public:
    /// Compares `before` and `after` column by column.
    static Changes make(M before, M after) {
        Full full{std::move(before), std::move(after), {}};
        full.changes = compare(full.before, full.after);
        return Changes(std::move(full));
    }
    /// The names-only form of a queued listener.
    static Changes names_only(std::vector<std::string> columns) { return Changes(Names{std::move(columns)}); }

    /// The same `before` compared with a new `after`. Full form only.
    Changes with_after(M after, std::source_location caller = std::source_location::current()) && {
        Full& full = full_form(caller);
        full.after = std::move(after);
        full.changes = compare(full.before, full.after);
        return std::move(*this);
    }

    [[nodiscard]] bool is_empty() const noexcept {
        if (const auto* full = std::get_if<Full>(&form_)) return full->changes.empty();
        return std::get<Names>(form_).columns.empty();
    }
    /// The changed columns' names, in the model's column order.
    [[nodiscard]] std::vector<std::string_view> columns() const {
        std::vector<std::string_view> names;
        if (const auto* full = std::get_if<Full>(&form_)) {
            for (const Change& change : full->changes) names.push_back(change.column);
        } else {
            for (const std::string& name : std::get<Names>(form_).columns) names.emplace_back(name);
        }
        return names;
    }
    /// Full form only.
    const std::vector<Change>& changes(std::source_location caller = std::source_location::current()) const {
        return full_form(caller).changes;
    }
    /// Full form only.
    const M& before(std::source_location caller = std::source_location::current()) const {
        return full_form(caller).before;
    }
    /// Full form only.
    const M& after(std::source_location caller = std::source_location::current()) const {
        return full_form(caller).after;
    }
    /// Whether `column`'s value in `model` differs from its value before; false for a name that
    /// isn't one of M's columns. Full form only.
    [[nodiscard]] bool was_changed(const M& model, std::string_view column,
                                   std::source_location caller = std::source_location::current()) const {
        const Full& full = full_form(caller);
        for (const auto& info : M::info().columns) {
            if (info.column == column) return !(info.value(full.before) == info.value(model));
        }
        return false;
    }
    /// Whether every column of `model` has its value before. Full form only.
    [[nodiscard]] bool matches(const M& model, std::source_location caller = std::source_location::current()) const {
        const Full& full = full_form(caller);
        return std::ranges::all_of(M::info().columns, [&](const auto& info) {
            return info.value(full.before) == info.value(model);
        });
    }
    /// The SET list of an update: each changed column with a copy of its new value, in order.
    /// Full form only.
    db::builder::Values assignments(std::source_location caller = std::source_location::current()) const {
        db::builder::Values values;
        for (const Change& change : full_form(caller).changes) {
            values = std::move(values).set(change.column, db::neutral::value::Value(change.new_));
        }
        return values;
    }

private:
    struct Full {
        M before;
        M after;
        std::vector<Change> changes;
    };
    struct Names {
        std::vector<std::string> columns;
    };

    explicit Changes(Full full) : form_(std::move(full)) {}
    explicit Changes(Names names) : form_(std::move(names)) {}

    static std::vector<Change> compare(const M& before, const M& after) {
        std::vector<Change> changes;
        for (const auto& info : M::info().columns) {
            auto old = info.value(before);
            auto new_ = info.value(after);
            // The neutral comparison: same kind and equal payloads, so a NaN always counts as changed.
            if (old == new_) continue;
            changes.push_back(Change{info.column, std::move(old).into_owned(), std::move(new_).into_owned()});
        }
        return changes;
    }

    Full& full_form(std::source_location caller) {
        if (auto* full = std::get_if<Full>(&form_)) return *full;
        detail::names_only(caller);
    }
    const Full& full_form(std::source_location caller) const {
        if (const auto* full = std::get_if<Full>(&form_)) return *full;
        detail::names_only(caller);
    }

    std::variant<Full, Names> form_;
};

}  // namespace halvern::model::lifecycle
