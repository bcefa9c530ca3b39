#pragma once

#include <halvern/db/backend/dialect.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/builder/expr.hpp>
#include <halvern/db/neutral/value.hpp>
#include <halvern/validation/rules/rule.hpp>

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::http::request {
class Request;
}

// The database rule `unique`: the field's value must not be stored in a table's column yet.
namespace halvern::validation::database {

/// A condition computed from the request, added to the search.
using RouteFilter = std::function<task::Task<Result<db::builder::expr::Condition>>(http::request::Request&)>;

/// The table lookup of a database rule.
struct Lookup {
    std::string table;
    std::string column;
    /// None for the default connection.
    std::optional<std::string> connection;
    /// Added to the search as they are, joined by AND.
    std::vector<db::builder::expr::Condition> filters;
    /// Each yields one more condition from the request, in order.
    std::vector<RouteFilter> route_filters;
    /// Errors of the rule are reported here.
    std::source_location declared;
    /// Replaces the "unique" message.
    std::optional<std::string> message;
};

/// The row a route parameter names: its key value and key column.
struct RouteRow {
    db::neutral::value::Value value;
    std::string column;
};
/// Finds the row a route parameter names, given the request and the parameter's name.
using RouteResolver = std::function<task::Task<Result<RouteRow>>(http::request::Request&, std::string)>;

/// The row left out of the search.
struct Ignore {
    enum class Kind { user, route, id };
    Kind kind = Kind::id;
    /// The key value for `id`.
    std::string value;
    /// The route parameter and its resolver for `route`.
    std::string parameter;
    RouteResolver resolver;
};

/// The row left out once resolved: the column that identifies it, its key, whether the key is
/// the user's ID text (compared with the column cast to text) and whether the condition goes in
/// even when the key can't be sent (a route's row).
struct IgnoredRow {
    std::string column;
    db::neutral::value::Value value;
    bool user = false;
    bool always = false;
};

/// Whether `value` can be sent to `dialect`: PostgreSQL and SQLite take no unsigned integer above
/// the signed 64-bit range, PostgreSQL no text holding a NUL character.
[[nodiscard]] bool sendable(db::backend::Dialect dialect, const db::neutral::value::Value& value);

/// The search of `lookup` for `value` on `dialect`: the column equal to the value, the ignored
/// row left out (when its key can be sent), then the fixed and the request's conditions.
[[nodiscard]] db::builder::Builder lookup_query(const Lookup& lookup, db::backend::Dialect dialect,
                                                db::neutral::value::Value value, const std::optional<IgnoredRow>& ignored,
                                                std::vector<db::builder::expr::Condition> route_conditions);

class Unique final : public rules::DatabaseRule {
public:
    /// The value must not be in `table`'s `column`.
    [[nodiscard]] static Unique on(std::string table, std::string column,
                                   std::source_location declared = std::source_location::current());
    /// The same on a model's table.
    template <class Model>
    [[nodiscard]] static Unique model(std::string column, std::source_location declared = std::source_location::current()) {
        return on(std::string(Model::columns::kTable), std::move(column), declared);
    }

    [[nodiscard]] Unique connection(std::string name) &&;
    [[nodiscard]] Unique filter(db::builder::expr::Condition condition) &&;
    [[nodiscard]] Unique message(std::string text) &&;
    /// Leaves out the row whose key column holds `value`.
    [[nodiscard]] Unique ignore_id(std::string value) &&;
    /// Leaves out the signed-in user's own row.
    [[nodiscard]] Unique ignore_user() &&;
    /// Leaves out the row that route parameter `parameter` names, as `resolver` finds it.
    [[nodiscard]] Unique ignore_route(std::string parameter, RouteResolver resolver) &&;
    /// Adds a condition computed from the request.
    [[nodiscard]] Unique route_filter(RouteFilter filter) &&;
    [[nodiscard]] Unique ignore_column(std::string column) &&;

    /// The rule value holding this lookup; the lookup's message becomes the rule's custom text.
    [[nodiscard]] rules::Rule into_rule() &&;

    [[nodiscard]] const Lookup& lookup() const noexcept { return lookup_; }
    [[nodiscard]] std::string describe() const override;
    [[nodiscard]] task::Task<Result<std::optional<messages::RuleMessage>>> check(
        const FieldContext& context) const override;

private:
    Lookup lookup_;
    std::optional<Ignore> ignore_;
    std::optional<std::string> ignore_column_;
};

}  // namespace halvern::validation::database
