#include <halvern/validation/database.hpp>

#include <halvern/auth/registry.hpp>
#include <halvern/db/backend/dialect.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/identifier.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/json/write.hpp>
#include <halvern/validation/validator.hpp>

#include <fmt/format.h>

namespace halvern::validation::database {

namespace {

namespace expr = db::builder::expr;
using messages::RuleMessage;

error::Error located(error::Error error, const std::source_location& declared) {
    error.with_location(declared);
    return error;
}

// The value as the column receives it: the text of a string, the digits of a whole number.
std::optional<db::neutral::value::Value> bound_value(const FieldContext& context) {
    std::optional<decoded::Decoded> converted;
    const decoded::Decoded* node = context.raw;
    if (node == nullptr) {
        converted = context.value.to_decoded();
        if (!converted) return std::nullopt;
        node = &*converted;
    }
    if (const std::string* text = node->if_string()) return db::neutral::value::Value(std::string_view(*text));
    if (const json::Number* number = node->if_number()) {
        if (auto whole = number->to_int64()) return db::neutral::value::Value(*whole);
        return db::neutral::value::Value(std::string_view(number->text()));
    }
    return std::nullopt;
}

// Whether the value can reach the connection's dialect: SQLite's integers stop at the signed
// 64-bit range, so a larger whole number can match no stored row.
bool representable(const FieldContext& context) {
    const decoded::Decoded* node = context.raw;
    const json::Number* number = node != nullptr ? node->if_number() : nullptr;
    return number == nullptr || number->to_int64() || !number->to_uint64();
}

// The signed-in user's key as the ignore condition compares it: a number as its JSON text, a
// text as it stands.
Result<std::string> user_key_text(const json::Value& key) {
    if (const std::string* text = key.if_string()) return *text;
    if (key.is_number()) return json::write(key);
    return std::unexpected(error::Error::internal(
        "the `unique` rule ignores the user's row by ID, so the ID must serialize as a number or string"));
}

// `cast({column} as char)` on MySQL and MariaDB, `cast({column} as text)` elsewhere.
expr::Raw user_key_column(std::uint8_t dialect, std::string_view column) {
    auto kind = static_cast<db::backend::Dialect>(dialect);
    bool mysql = kind == db::backend::Dialect::mysql || kind == db::backend::Dialect::mariadb;
    return expr::Raw::sql(fmt::format("cast({} as {})", db::identifier::quote(kind, column), mysql ? "char" : "text"));
}

}  // namespace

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
Unique Unique::ignore_id(std::string value) && {
    ignore_ = Ignore{Ignore::Kind::id, std::move(value)};
    return std::move(*this);
}
Unique Unique::ignore_user() && {
    ignore_ = Ignore{Ignore::Kind::user, {}};
    return std::move(*this);
}
Unique Unique::ignore_column(std::string column) && {
    ignore_column_ = std::move(column);
    return std::move(*this);
}

rules::Rule Unique::into_rule() && {
    std::optional<std::string> text = lookup_.message;
    rules::Rule rule = rules::Rule::database(std::move(*this));
    if (text) return std::move(rule).message(std::move(*text));
    return rule;
}

std::string Unique::describe() const {
    std::string ignore = "None";
    if (ignore_) ignore = ignore_->kind == Ignore::Kind::user ? "User" : fmt::format("Id(\"{}\")", ignore_->value);
    return fmt::format(
        "Unique {{ lookup: Lookup {{ table: \"{}\", column: \"{}\", connection: {}, filters: {}, declared: {}:{}, "
        "message: {} }}, ignore: {}, ignore_column: {} }}",
        lookup_.table, lookup_.column, lookup_.connection ? fmt::format("Some(\"{}\")", *lookup_.connection) : "None",
        lookup_.filters.size(), lookup_.declared.file_name(), lookup_.declared.line(),
        lookup_.message ? fmt::format("Some(\"{}\")", *lookup_.message) : "None", ignore,
        ignore_column_ ? fmt::format("Some(\"{}\")", *ignore_column_) : "None");
}

task::Task<Result<std::optional<RuleMessage>>> Unique::check(const FieldContext& context) const {
    // The field's raw value as the run prepared it: the text the form's `prepare` left.
    auto value = bound_value(context);
    if (!value) co_return std::nullopt;
    std::optional<std::pair<std::string, std::string>> ignored;
    bool ignores_user = false;
    if (ignore_) {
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
                ignored.emplace(ignore_column_.value_or(std::move((*key)->second)), std::move(*text));
                ignores_user = true;
            }
        } else {
            ignored.emplace(ignore_column_.value_or("id"), ignore_->value);
        }
    }
    std::vector<std::string_view> names{lookup_.table, lookup_.column};
    if (ignored) names.push_back(ignored->first);
    for (std::string_view name : names) {
        if (!db::identifier::is_valid_name(name)) {
            co_return std::unexpected(located(
                error::Error::internal(fmt::format("`{}` isn't a table or column name for a database validation rule", name)),
                lookup_.declared));
        }
    }
    auto connection = lookup_.connection ? db::connection(*lookup_.connection) : db::default_connection();
    if (!connection) co_return std::unexpected(located(std::move(connection).error(), lookup_.declared));
    if (!representable(context)) co_return std::nullopt;
    db::builder::Builder query = db::builder::Builder::table(lookup_.table);
    if (lookup_.connection) query = std::move(query).connection(*lookup_.connection);
    query = std::move(query).filter(expr::col(lookup_.column).eq(std::move(*value)));
    // A key text PostgreSQL can't take leaves nothing out rather than failing the query.
    if (ignored && !(connection->dialect() == static_cast<std::uint8_t>(db::backend::Dialect::postgresql) &&
                     ignored->second.find('\0') != std::string::npos)) {
        // The user's key is compared as text, so a numeric key matches a text column and back.
        expr::Expr column = ignores_user ? expr::Expr(user_key_column(connection->dialect(), ignored->first))
                                         : expr::Expr(expr::col(ignored->first));
        query = std::move(query).filter(
            expr::Condition(expr::Condition::Distinct{std::move(column), expr::Expr(std::string_view(ignored->second))}));
    }
    for (const expr::Condition& condition : lookup_.filters) query = std::move(query).filter(condition);
    auto found = co_await std::move(query).exists(lookup_.declared);
    if (!found) co_return std::unexpected(located(std::move(found).error(), lookup_.declared));
    if (*found) co_return RuleMessage::rule("unique");
    co_return std::nullopt;
}

}  // namespace halvern::validation::database
