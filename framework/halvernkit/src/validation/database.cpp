/*
 * Implements the `unique` validation rule, which fails a field when the named table already holds
 * a row whose column equals the field's value. `Unique` is built by chaining rvalue setters and
 * then turned into a rule. When it runs, `check` binds the field to a database value and may work
 * out one row to leave out: a fixed ID, the signed-in user's key or a value resolved from the
 * route. It collects route-derived conditions and checks identifier names, then hands everything
 * to `lookup_query`, whose `exists` query decides the outcome. `sendable` keeps values a dialect
 * refuses out of the query.
 */
#include <halvern/validation/database.hpp>

#include <halvern/auth/registry.hpp>
#include <halvern/db/backend/dialect.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/identifier.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/json/write.hpp>
#include <halvern/validation/validator.hpp>

#include <fmt/format.h>

#include <limits>

namespace halvern::validation::database {

namespace {

namespace expr = db::builder::expr;
using messages::RuleMessage;

// Stamps the rule's declaration site onto an error, so failures point at where the rule was
// written rather than into this file.
error::Error located(error::Error error, const std::source_location& declared) {
    error.with_location(declared);
    return error;
}

// The signed-in user's key as the ignore condition compares it: a number as its JSON text, a
// text as it stands.
Result<std::string> user_key_text(const json::Value& key) {
    if (const std::string* text = key.if_string()) return *text;
    if (key.is_number()) return json::write(key);
    // Booleans, null, arrays and objects have no text form the cast key column could equal, so
    // they are refused rather than silently ignoring nothing.
    return std::unexpected(error::Error::internal(
        "the `unique` rule ignores the user's row by ID, so the ID must serialize as a number or string"));
}

}  // namespace

// Default binder. A missing or null field binds nothing, so `check` passes without a query. Text
// binds as text. A number binds as int64 when it fits, then as uint64 (only values above the int64
// range reach this), and otherwise as its literal text, so 1.5 is sent as "1.5". Any other kind is
// an error.
Bind text_reader() {
    return [](const decoded::Decoded* node) -> Bound {
        if (node == nullptr || node->is_null()) return std::nullopt;
        if (const std::string* text = node->if_string()) return db::neutral::value::Value(std::string(*text));
        if (const json::Number* number = node->if_number()) {
            if (auto whole = number->to_int64()) return db::neutral::value::Value(*whole);
            if (auto large = number->to_uint64()) return db::neutral::value::Value(*large);
            return db::neutral::value::Value(std::string(number->text()));
        }
        // Reading the node as a string fails for these kinds, and that failure's message becomes
        // the error.
        return std::unexpected(*typed::read_value<std::string>(node).message());
    };
}

// Whether a value can be sent to the dialect at all. On PostgreSQL and SQLite, an unsigned value
// above int64 max (for example 9223372036854775808) is refused. On PostgreSQL, text containing a
// NUL byte is refused. A null payload always passes.
bool sendable(db::backend::Dialect dialect, const db::neutral::value::Value& value) {
    using db::backend::Dialect;
    const auto& payload = value.payload();
    if (const auto* whole = std::get_if<std::optional<std::uint64_t>>(&payload)) {
        bool signed_only = dialect == Dialect::postgresql || dialect == Dialect::sqlite;
        if (signed_only && *whole && **whole > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return false;
        }
    }
    if (const auto* text = std::get_if<std::optional<db::neutral::value::Text>>(&payload)) {
        if (dialect == Dialect::postgresql && *text && (*text)->view().find('\0') != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Builds the `exists` lookup from these conditions: column = value, then the optional leave-out
// condition, then the rule's fixed filters, then the route conditions in their given order. An
// ignored row uses IS DISTINCT FROM, so rows whose key is null still count as matches.
db::builder::Builder lookup_query(const Lookup& lookup, db::backend::Dialect dialect, db::neutral::value::Value value,
                                  const std::optional<IgnoredRow>& ignored, std::vector<expr::Condition> route_conditions) {
    using db::backend::Dialect;
    db::builder::Builder query = db::builder::Builder::table(lookup.table);
    if (lookup.connection) query = std::move(query).connection(*lookup.connection);
    query = std::move(query).filter(expr::col(lookup.column).eq(std::move(value)));
    if (ignored && ignored->user) {
        // The ID is compared as text, so the key column is cast to the dialect's text type.
        std::string_view type = dialect == Dialect::mysql || dialect == Dialect::mariadb ? "char" : "text";
        // This is raw SQL, so the column goes through dialect quoting here. `check` has already
        // rejected invalid names before this runs.
        expr::Expr cast(expr::Raw::sql(fmt::format("cast({} as {})", db::identifier::quote(dialect, ignored->column), type)));
        // If the user's key text can't be sent, nothing is left out; the lookup still runs over
        // every row.
        if (sendable(dialect, ignored->value)) {
            query = std::move(query).filter(expr::Condition(expr::Condition::Distinct{std::move(cast), ignored->value}));
        }
    } else if (ignored && (ignored->always || sendable(dialect, ignored->value))) {
        query = std::move(query).filter(
            expr::Condition(expr::Condition::Distinct{expr::col(ignored->column), ignored->value}));
    }
    for (const expr::Condition& condition : lookup.filters) query = std::move(query).filter(condition);
    for (expr::Condition& condition : route_conditions) query = std::move(query).filter(std::move(condition));
    return query;
}

// Entry point of the builder. `declared` defaults to the caller's site and is attached to every
// error the rule later reports.
Unique Unique::on(std::string table, std::string column, std::source_location declared) {
    Unique unique;
    unique.lookup_.table = std::move(table);
    unique.lookup_.column = std::move(column);
    unique.lookup_.declared = declared;
    return unique;
}

Unique Unique::connection(std::string name) && {
    lookup_.connection = std::move(name);
    return std::move(*this);
}
Unique Unique::filter(expr::Condition condition) && {
    lookup_.filters.push_back(std::move(condition));
    return std::move(*this);
}
Unique Unique::message(std::string text) && {
    lookup_.message = std::move(text);
    return std::move(*this);
}
// The `ignore_*` setters each replace the whole `ignore_`, so only the last one called takes
// effect. `ignore_column` overrides the key column for any of them.
Unique Unique::ignore_id(std::string value) && {
    ignore_ = Ignore{.kind = Ignore::Kind::id, .value = std::move(value), .parameter = {}, .resolver = {}};
    return std::move(*this);
}
Unique Unique::ignore_user() && {
    ignore_ = Ignore{.kind = Ignore::Kind::user, .value = {}, .parameter = {}, .resolver = {}};
    return std::move(*this);
}
Unique Unique::ignore_route(std::string parameter, RouteResolver resolver) && {
    Ignore ignore;
    ignore.kind = Ignore::Kind::route;
    ignore.parameter = std::move(parameter);
    ignore.resolver = std::move(resolver);
    ignore_ = std::move(ignore);
    return std::move(*this);
}
Unique Unique::route_filter(RouteFilter filter) && {
    lookup_.route_filters.push_back(std::move(filter));
    return std::move(*this);
}
Unique Unique::ignore_column(std::string column) && {
    ignore_column_ = std::move(column);
    return std::move(*this);
}

// The message is copied first because `*this` is moved into the rule on the next line, leaving
// `lookup_` unusable.
rules::Rule Unique::into_rule() && {
    std::optional<std::string> text = lookup_.message;
    rules::Rule rule = rules::Rule::database(std::move(*this));
    if (text) return std::move(rule).message(std::move(*text));
    return rule;
}

// Debug rendering. Callables print as `<function>` and the filter lists print only as counts.
std::string Unique::describe() const {
    std::string ignore = "None";
    if (ignore_ && ignore_->kind == Ignore::Kind::user) {
        ignore = "User";
    } else if (ignore_ && ignore_->kind == Ignore::Kind::route) {
        ignore = fmt::format("Route {{ parameter: \"{}\", resolver: <function> }}", ignore_->parameter);
    } else if (ignore_) {
        ignore = fmt::format("Id(\"{}\")", ignore_->value);
    }
    return fmt::format(
        "Unique {{ lookup: Lookup {{ table: \"{}\", column: \"{}\", connection: {}, filters: {}, route_filters: {}, "
        "bind: <function>, declared: {}:{}, message: {} }}, ignore: {}, ignore_column: {} }}",
        lookup_.table, lookup_.column, lookup_.connection ? fmt::format("Some(\"{}\")", *lookup_.connection) : "None",
        lookup_.filters.size(), lookup_.route_filters.size(), lookup_.declared.file_name(), lookup_.declared.line(),
        lookup_.message ? fmt::format("Some(\"{}\")", *lookup_.message) : "None", ignore,
        ignore_column_ ? fmt::format("Some(\"{}\")", *ignore_column_) : "None");
}

// Runs the rule for one field. It yields no message when the value is free, the "unique" message
// when a row matches, or an error located at the declaration. An empty bind or a value the dialect
// refuses passes without touching the database.
task::Task<Result<std::optional<RuleMessage>>> Unique::check(const FieldContext& context) const {
    // The field's raw value as the run prepared it (the text the form's `prepare` left), else
    // its value as the run sees it.
    std::optional<decoded::Decoded> converted;
    const decoded::Decoded* node = context.raw;
    if (node == nullptr) {
        // `converted` owns the decoded copy, so `node` stays valid for the bind below. If the
        // value doesn't convert, `node` stays null and the default binder binds nothing.
        converted = context.value().to_decoded();
        if (converted) node = &*converted;
    }
    Bound bound = lookup_.bind ? lookup_.bind(node) : text_reader()(node);
    // A bind error is returned as the binder produced it, without a location.
    if (!bound) co_return std::move(bound).error();
    if (!*bound) co_return std::nullopt;
    std::optional<db::neutral::value::Value> value = std::move(*bound);
    // A fixed ID waits here as column/text and becomes an `IgnoredRow` only after the route
    // filters have run.
    std::optional<std::pair<std::string, std::string>> ignored;
    std::optional<IgnoredRow> route_row;
    if (ignore_) {
        // Every ignore kind requires the request, even a fixed ID that never reads it.
        auto request = context.request("unique");
        if (!request) co_return std::unexpected(located(std::move(request).error(), lookup_.declared));
        if (ignore_->kind == Ignore::Kind::user) {
            auto reading = auth::current_user_key(**request);
            auto key = co_await std::move(reading);
            if (!key) co_return std::unexpected(located(std::move(key).error(), lookup_.declared));
            // A guest leaves nothing out.
            if (*key) {
                auto text = user_key_text((*key)->first);
                if (!text) co_return std::unexpected(located(std::move(text).error(), lookup_.declared));
                // The key column is the one the auth layer reports (for example "id"), unless
                // `ignore_column` overrides it. The third flag marks this as the user's key, which
                // `lookup_query` compares through a text cast.
                route_row.emplace(IgnoredRow{ignore_column_.value_or(std::move((*key)->second)),
                                             db::neutral::value::Value(std::move(*text)), true});
            }
        } else if (ignore_->kind == Ignore::Kind::route) {
            // The resolver receives the request and the parameter name. The trailing flag on the
            // row it produces keeps the leave-out condition even when the dialect would refuse its
            // value.
            auto resolving = ignore_->resolver(**request, ignore_->parameter);
            auto resolved = co_await std::move(resolving);
            if (!resolved) co_return std::unexpected(located(std::move(resolved).error(), lookup_.declared));
            route_row.emplace(IgnoredRow{ignore_column_.value_or(resolved->column), std::move(resolved->value), false, true});
        } else {
            ignored.emplace(ignore_column_.value_or("id"), ignore_->value);
        }
    }
    std::vector<db::builder::expr::Condition> route_conditions;
    // Filters are awaited one at a time in declaration order. The first failure aborts the rule,
    // and the request is fetched again for each filter.
    for (const RouteFilter& filter : lookup_.route_filters) {
        auto request = context.request("unique");
        if (!request) co_return std::unexpected(located(std::move(request).error(), lookup_.declared));
        auto pending = filter(**request);
        auto condition = co_await std::move(pending);
        if (!condition) co_return std::unexpected(located(std::move(condition).error(), lookup_.declared));
        route_conditions.push_back(std::move(*condition));
    }
    if (ignored) route_row.emplace(IgnoredRow{ignored->first, db::neutral::value::Value(ignored->second), false});
    // Only these names are checked. Table, column and ignored column can all reach SQL text, and
    // the ignored column is formatted straight into a raw cast.
    std::vector<std::string_view> names{lookup_.table, lookup_.column};
    if (route_row) names.push_back(route_row->column);
    for (std::string_view name : names) {
        if (!db::identifier::is_valid_name(name)) {
            co_return std::unexpected(located(
                error::Error::internal(fmt::format("`{}` isn't a table or column name for a database validation rule", name)),
                lookup_.declared));
        }
    }
    auto connection = lookup_.connection ? db::connection(*lookup_.connection) : db::default_connection();
    if (!connection) co_return std::unexpected(located(std::move(connection).error(), lookup_.declared));
    const auto dialect = static_cast<db::backend::Dialect>(connection->dialect());
    // A field value the dialect refuses can't be compared, so the rule passes instead of sending
    // it.
    if (!sendable(dialect, *value)) co_return std::nullopt;
    db::builder::Builder query = lookup_query(lookup_, dialect, std::move(*value), route_row, std::move(route_conditions));
    auto found = co_await std::move(query).exists(lookup_.declared);
    if (!found) co_return std::unexpected(located(std::move(found).error(), lookup_.declared));
    // Any matching row, even a single one, means the value is taken.
    if (*found) co_return RuleMessage::rule("unique");
    co_return std::nullopt;
}

}  // namespace halvern::validation::database
