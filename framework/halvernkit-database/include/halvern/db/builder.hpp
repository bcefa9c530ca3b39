#pragma once

#include <halvern/db/builder/execute/operation.hpp>
#include <halvern/db/builder/model.hpp>
#include <halvern/db/builder/values.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/db/select.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::db::neutral::row {
class Row;
}

// The query builder: a select, the connection it runs on and the settings its statements take,
// moved through chains of clause methods (each takes the builder by value and returns it) and
// ended by one terminal operation, which compiles one statement when it is called and runs it
// when it is awaited. Nothing fails while building: an unknown connection or SQL that can't be
// written waits in the statement and is reported by the awaited operation.
//
// The reads that decode into a caller's type (`get_as`, `first_as`, `pluck`, `value`,
// `aggregate`) are templates defined in <halvern/db/builder/execute.hpp>, which callers of them
// include; this header stays free of the statement and row machinery.
namespace halvern::db::builder {

/// Which connection a builder's statements run on, resolved each time a statement is built.
struct ConnectionChoice {
    /// The application's default connection (the task's override of its name, else the
    /// configured one).
    struct Default {};
    /// A configured connection by name.
    struct Named {
        std::string name;
    };
    /// A handle the caller already holds.
    struct Given {
        AnyConnection connection;
    };
    std::variant<Default, Named, Given> kind;

    /// The connection handle, or the manager's error for a name that isn't defined.
    Result<AnyConnection> resolve(std::source_location location = std::source_location::current()) const;
};

/// Where a statement runs and who asked for it, fixed when it is built.
struct StatementTarget {
    AnyConnection connection;
    std::source_location location;
    /// Run on the write connection although the statement may only read.
    bool write = false;
};

/// One relation a model builder loads with its rows. Entries are immutable and shared between a
/// builder, its clones and the operations started from them. The model layer's entries also
/// implement `halvern::model::query::EagerLoadOf<M>`, through which the reads of a model query
/// (<halvern/model/query.hpp>) load the relation onto the models they fetched; those reads select
/// the model table's columns first and hand the decoded models and `eager_loads()` over.
class EagerLoad {
public:
    virtual ~EagerLoad() = default;
    /// The entry that loads both this relation and `other`'s, or nullptr when they don't combine.
    virtual std::shared_ptr<const EagerLoad> merge(const EagerLoad& other) const = 0;
};

/// A started insert's outcome when it returns the stored row.
using ReturnedRow = neutral::row::Row;

class Builder {
public:
    /// `Builder::new`: the empty select over `source`, no eager loads, location, timestamps or
    /// model table, the write flag off.
    static Builder make(ConnectionChoice connection, expr::Source source);
    /// A builder over the table text ("schema.table", optionally " as alias") on the default
    /// connection.
    static Builder table(std::string_view name);

    // Settings.
    /// Statements built from this builder (and its clones) report `location` as their caller.
    Builder at(std::source_location location) &&;
    /// Runs on the named connection, replacing any earlier choice.
    Builder connection(std::string name) &&;
    Builder connection(ConnectionChoice choice) &&;
    /// Statements run on the write connection even when they only read.
    Builder write(bool write = true) &&;
    /// The model's table and timestamp columns, set by the model's query.
    Builder for_model(std::string table, model::Timestamps timestamps) &&;
    /// Offers `entry` to each eager load in order; the first that combines with it is replaced by
    /// the combination, else it is appended. A relation asked for twice stays one entry.
    Builder eager_load(std::shared_ptr<const EagerLoad> entry) &&;

    // Clause methods.
    Builder filter(expr::Condition condition) &&;
    /// Appends nothing for an absent condition.
    Builder filter(std::optional<expr::Condition> condition) &&;
    /// An expression or a column text (`col`) orders ascending.
    Builder order_by(expr::Order order) &&;
    Builder order_by(std::string_view column) &&;
    /// An inner join; a table text becomes `Source::table` of it.
    Builder join(expr::Source source, expr::Condition on) &&;
    Builder join(std::string_view table, expr::Condition on) &&;
    Builder limit(std::uint64_t count) &&;
    Builder lock(Lock::Strength strength, Lock::Wait wait) &&;
    /// `lock(Share, Block)`.
    Builder shared_lock() &&;
    /// Replaces the select list by one item per select-item text ("name", "name as n").
    Builder select(std::string_view column) &&;
    Builder select(std::initializer_list<std::string_view> columns) &&;
    Builder select(std::vector<expr::Selection> columns) &&;
    /// The step's result for a present value; the builder unchanged for an absent one.
    template <class T, class Step>
    Builder when_some(std::optional<T> value, Step&& step) && {
        if (!value) return std::move(*this);
        return std::forward<Step>(step)(std::move(*this), std::move(*value));
    }

    /// A full copy; eager-load entries are shared.
    Builder clone() const { return *this; }
    /// A plain-rows builder: the select, connection choice, location and write flag, without
    /// eager loads, timestamps or model table.
    Builder cast() const&;
    Builder cast() &&;
    /// A clone reading from `source` with the empty select.
    Builder from(expr::Source source) const;
    Builder from(std::string_view table) const;
    /// A clone whose select reads from this builder's select as a subquery named `alias`.
    Builder from_subquery(std::string alias) const;

    // The statement step.
    /// The connection, the location (the stored one, else `caller`) and the write flag (set, or
    /// the select locks rows), or the error of resolving the connection.
    Result<StatementTarget> target(std::source_location caller) const;
    /// `operation` compiled for the target's connection into a located, bound statement, marked
    /// for the write connection when the target says so; an error of any step is held inside.
    static AnyQuery compile_statement(Result<StatementTarget> target, execute::Operation operation);
    /// `compile_statement` for this builder's target.
    AnyQuery statement(execute::Operation operation,
                       std::source_location caller = std::source_location::current()) const;

    // Terminal operations. Each consumes the builder and compiles its statement when called.
    /// Whether any row matches.
    task::Task<Result<bool>> exists(std::source_location caller = std::source_location::current()) &&;
    /// The number of rows (of groups for a grouped select).
    task::Task<Result<std::uint64_t>> count(std::source_location caller = std::source_location::current()) &&;
    /// Inserts one row; the model's timestamps are filled first.
    task::Task<Result<std::uint64_t>> insert(Values row, std::source_location caller = std::source_location::current()) &&;
    /// Inserts one row, or on a conflict with the `unique_by` columns applies `update` (the
    /// model's updated-at follows the inserted row unless `update` sets it).
    task::Task<Result<std::uint64_t>> upsert(Values row, std::vector<expr::Expr> unique_by, Values update,
                                             std::source_location caller = std::source_location::current()) &&;
    /// Inserts the rows with the conflict rule and yields the rows written: 0 without a statement,
    /// and without resolving the connection, when there are none.
    task::Task<Result<std::uint64_t>> insert_rows(std::vector<Values> rows, execute::Conflict conflict = {},
                                                  std::source_location caller = std::source_location::current()) &&;
    /// Inserts the rows and yields the value of `column` in the returned row, or "the insert
    /// didn't return `{column}`".
    task::Task<Result<std::int64_t>> insert_returning(std::vector<Values> rows, std::string column,
                                                      std::source_location caller = std::source_location::current()) &&;
    /// Inserts the rows and yields the stored row, or "the insert returned no row".
    task::Task<Result<ReturnedRow>> insert_returning_row(std::vector<Values> rows,
                                                         std::source_location caller = std::source_location::current()) &&;
    /// Updates the selected rows (setting the model's updated-at unless `assignments` does) and
    /// yields the rows affected.
    task::Task<Result<std::uint64_t>> update(Values assignments, std::source_location caller = std::source_location::current()) &&;
    /// Deletes the selected rows and yields the rows affected.
    task::Task<Result<std::uint64_t>> delete_(std::source_location caller = std::source_location::current()) &&;

    // Typed reads, defined in <halvern/db/builder/execute.hpp>.
    template <class T>
    task::Task<Result<std::vector<T>>> get_as(std::source_location caller = std::source_location::current()) &&;
    template <class T>
    task::Task<Result<std::optional<T>>> first_as(std::source_location caller = std::source_location::current()) &&;
    template <class T>
    task::Task<Result<std::vector<T>>> pluck(std::string_view column,
                                             std::source_location caller = std::source_location::current()) &&;
    template <class T>
    task::Task<Result<std::optional<T>>> value(std::string_view column,
                                               std::source_location caller = std::source_location::current()) &&;
    template <class T>
    task::Task<Result<std::optional<T>>> aggregate(expr::AggregateFn fn, expr::Expr argument,
                                                   std::source_location caller = std::source_location::current()) &&;

    const Select& query() const noexcept { return select_; }
    Select& query() noexcept { return select_; }
    const ConnectionChoice& connection_choice() const noexcept { return connection_; }
    const std::optional<std::source_location>& location() const noexcept { return location_; }
    const model::Timestamps& timestamps() const noexcept { return timestamps_; }
    const std::optional<std::string>& model_table() const noexcept { return model_table_; }
    bool writes() const noexcept { return write_; }
    const std::vector<std::shared_ptr<const EagerLoad>>& eager_loads() const noexcept { return eager_; }

private:
    explicit Builder(ConnectionChoice connection, expr::Source source)
        : select_(std::move(source)), connection_(std::move(connection)) {}

    Select select_;
    std::vector<std::shared_ptr<const EagerLoad>> eager_;
    ConnectionChoice connection_;
    std::optional<std::source_location> location_;
    model::Timestamps timestamps_;
    std::optional<std::string> model_table_;
    bool write_ = false;
};

}  // namespace halvern::db::builder
