#pragma once

#include <halvern/error/error.hpp>
#include <halvern/model/column.hpp>
#include <halvern/model/write/assignment.hpp>
#include <halvern/task/task.hpp>

#include <algorithm>
#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// The column values a create or an update collects from its setters. Nothing runs when a value is
// set: a value that needs work (a password to hash, a parent row to create first) is kept as an
// operation that starts only when the write resolves its values, one after the other.
namespace halvern::model::write {

/// What a setter hands over for a field of type T: a ready value, or an operation that yields it.
template <class T>
class ValueSource {
public:
    /// A ready value; for an optional field a plain value is stored as present.
    template <class V>
        requires std::constructible_from<T, V&&>
    ValueSource(V&& value) : source_(std::in_place_index<0>, T(std::forward<V>(value))) {}
    /// A value that `operation` yields when the write runs.
    static ValueSource pending(task::Task<Result<T>> operation) { return ValueSource(std::move(operation)); }

    bool is_ready() const noexcept { return source_.index() == 0; }
    std::variant<T, task::Task<Result<T>>>& source() noexcept { return source_; }

private:
    explicit ValueSource(task::Task<Result<T>> operation) : source_(std::in_place_index<1>, std::move(operation)) {}

    std::variant<T, task::Task<Result<T>>> source_;
};

/// One column's value: its assignment, ready, or the operation that makes it.
template <class M>
struct PendingValue {
    using Operation = task::Task<Result<AssignmentBox<M>>>;

    std::string_view column;
    std::variant<AssignmentBox<M>, Operation> value;
    /// The value is the key of a parent row this write creates first.
    bool creates_record = false;
};

namespace detail {
template <class M, class T>
task::Task<Result<AssignmentBox<M>>> await_value(Column<M, T> column, task::Task<Result<T>> source) {
    auto value = co_await std::move(source);
    if (!value) co_return std::unexpected(std::move(value).error());
    co_return assign(column, std::move(*value));
}
}  // namespace detail

/// The values of one write, one entry per column in the order each column was last set, and the
/// names of input fields the filling input left out.
template <class M>
class PendingValues {
public:
    PendingValues() = default;
    PendingValues(PendingValues&&) noexcept = default;
    PendingValues& operator=(PendingValues&&) noexcept = default;

    /// Drops any earlier entry of the column unstarted and appends this one at the end.
    template <class T>
    void set(Column<M, T> column, ValueSource<T> value, bool creates_record = false) {
        remove_where([&](std::string_view name) { return name == column.name; });
        PendingValue<M> entry{column.name, {}, creates_record};
        auto& source = value.source();
        if (source.index() == 0) {
            entry.value.template emplace<0>(assign(column, std::move(std::get<0>(source))));
        } else {
            entry.value.template emplace<1>(detail::await_value(column, std::move(std::get<1>(source))));
        }
        entries_.push_back(std::move(entry));
    }

    /// Drops, unstarted, every entry whose column `matches` accepts; the others keep their order.
    template <class Pred>
    void remove_where(Pred&& matches) {
        std::erase_if(entries_, [&](const PendingValue<M>& entry) { return matches(entry.column); });
    }

    /// Whether an entry creates a parent row for a column that `fixes` (the builder's scope) does
    /// not fix.
    template <class Fixes>
    [[nodiscard]] bool creates_record_outside(Fixes&& fixes) const {
        return std::ranges::any_of(entries_, [&](const PendingValue<M>& entry) {
            return entry.creates_record && !fixes(entry.column);
        });
    }

    /// The assignments in entry order, each value resolved before the next starts; the first error
    /// ends it unchanged, and the later entries never start.
    task::Task<Result<std::vector<AssignmentBox<M>>>> resolve() && {
        return resolve_entries(std::move(entries_));
    }

    /// Takes the left-out input field names out of the list.
    std::vector<std::string> take_left_out() noexcept { return std::exchange(left_out_, {}); }
    void leave_out(std::string field) { left_out_.push_back(std::move(field)); }

    const std::vector<PendingValue<M>>& entries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }

private:
    static task::Task<Result<std::vector<AssignmentBox<M>>>> resolve_entries(std::vector<PendingValue<M>> entries) {
        std::vector<AssignmentBox<M>> out;
        out.reserve(entries.size());
        for (auto& entry : entries) {
            if (entry.value.index() == 0) {
                out.push_back(std::move(std::get<0>(entry.value)));
                continue;
            }
            auto made = co_await std::move(std::get<1>(entry.value));
            if (!made) co_return std::unexpected(std::move(made).error());
            out.push_back(std::move(*made));
        }
        co_return out;
    }

    std::vector<PendingValue<M>> entries_;
    std::vector<std::string> left_out_;
};

}  // namespace halvern::model::write
