#pragma once

#include <halvern/db/builder/values.hpp>
#include <halvern/model/column.hpp>

#include <memory>
#include <string_view>
#include <utility>

namespace halvern::model::write {

/// One column value of a write, resolved and ready to use once: a create writes it into the row it
/// inserts, an update stores it into the model. One implementation per model and field type.
template <class M>
class Assignment {
public:
    virtual ~Assignment() = default;

    /// The column's name (static text).
    virtual std::string_view column() const noexcept = 0;
    /// A new assignment of the same column with a copy of the value.
    virtual std::unique_ptr<Assignment> clone_box() const = 0;
    /// Adds column = value (the value as a neutral value) to `row`, replacing an entry of the same
    /// column in its place.
    virtual void write_into(db::builder::Values& row) && = 0;
    /// Stores the value into the model's field, dropping the field's previous value.
    virtual void apply(M& model) && = 0;
};

template <class M>
using AssignmentBox = std::unique_ptr<Assignment<M>>;

/// The assignment of a `Column<M, T>` holding a T.
template <class M, class T>
class ColumnAssignment final : public Assignment<M> {
public:
    ColumnAssignment(Column<M, T> column, T value) : column_(column), value_(std::move(value)) {}

    std::string_view column() const noexcept override { return column_.name; }
    std::unique_ptr<Assignment<M>> clone_box() const override {
        return std::make_unique<ColumnAssignment>(column_, value_);
    }
    void write_into(db::builder::Values& row) && override {
        row = std::move(row).set(column_.name, db::builder::expr::Expr(field_value(value_).into_owned()));
    }
    void apply(M& model) && override { column_.get_mut(model) = std::move(value_); }

    const T& value() const noexcept { return value_; }

private:
    Column<M, T> column_;
    T value_;
};

/// The pending assignment of `value` to `column`.
template <class M, class T>
AssignmentBox<M> assign(Column<M, T> column, T value) {
    return std::make_unique<ColumnAssignment<M, T>>(column, std::move(value));
}

}  // namespace halvern::model::write
