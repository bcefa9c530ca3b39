#pragma once

#include <halvern/db/backend/dialect.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/builder/expr.hpp>
#include <halvern/db/neutral/value.hpp>
#include <halvern/validation/decoded.hpp>
#include <halvern/validation/messages.hpp>
#include <halvern/validation/rules/rule.hpp>
#include <halvern/validation/typed.hpp>

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace halvern::http::request {
class Request;
}

// The database rule `unique`: the field's value must not be stored in a table's column yet.
namespace halvern::validation::database {

/// A condition computed from the request, added to the search.
using RouteFilter = std::function<task::Task<Result<db::builder::expr::Condition>>(http::request::Request&)>;

/// What a lookup makes of a field's value: none when there is no value, the value as the
/// database receives it, or the message of a value the column's type can't hold.
using Bound = std::expected<std::optional<db::neutral::value::Value>, messages::RuleMessage>;
/// Reads a field's value (nullptr when there is none) for the lookup's column.
using Bind = std::function<Bound(const decoded::Decoded*)>;

/// The reader of a column of unknown type: a text as it stands, a whole number as the integer it
/// is (unsigned beyond the signed range), any other number as its text; anything else fails as
/// a text reading does. A null is no value: no row holds NULL equal to anything.
[[nodiscard]] Bind text_reader();

/// The reader of a column whose field has type `T` (under an optional): texts and types stored
/// as text read as the typed reader reads a text, integers and booleans as it reads those; a
/// column of any other type reads as `text_reader` does.
template <class T>
[[nodiscard]] Bind column_reader() {
    using Core = validation::typed::CoreType<T>;
    constexpr bool kText = std::same_as<Core, std::string> || requires { Core::kFromText; };
    if constexpr (kText || std::integral<Core>) {
        using Read = std::conditional_t<kText, std::string, Core>;
        return [](const decoded::Decoded* value) -> Bound {
            if (value == nullptr || value->is_null()) return std::nullopt;
            auto reading = validation::typed::read_value<Read>(value);
            if (!reading.clean()) return std::unexpected(*reading.message());
            if constexpr (kText || std::same_as<Read, bool>) {
                return db::neutral::value::Value(std::move(reading.value));
            } else if constexpr (std::is_signed_v<Read>) {
                return db::neutral::value::Value(static_cast<std::int64_t>(reading.value));
            } else {
                return db::neutral::value::Value(static_cast<std::uint64_t>(reading.value));
            }
        };
    } else {
        return text_reader();
    }
}

/// The table lookup of a database rule.
struct Lookup {
    std::string table;
    std::string column;
    /// Reads the field's value as the column's type.
    Bind bind = text_reader();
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
    /// The value must not be in `table`'s `column`; the value is read as `text_reader` reads it.
    [[nodiscard]] static Unique on(std::string table, std::string column,
                                   std::source_location declared = std::source_location::current());
    /// The same on a model's table and connection, the value read as the column's field type.
    template <class Model>
    [[nodiscard]] static Unique model(std::string column, std::source_location declared = std::source_location::current()) {
        Unique unique = on(std::string(Model::columns::kTable), std::move(column), declared);
        std::apply([&](const auto&... handle) { (unique.read_as(handle), ...); }, Model::columns::all());
        if (auto connection = Model::info().connection) unique.lookup_.connection = std::string(*connection);
        return unique;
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
    template <class Column>
    void read_as(const Column& handle) {
        if (handle.name == lookup_.column) lookup_.bind = column_reader<typename Column::Field>();
    }

    Lookup lookup_;
    std::optional<Ignore> ignore_;
    std::optional<std::string> ignore_column_;
};

}  // namespace halvern::validation::database
