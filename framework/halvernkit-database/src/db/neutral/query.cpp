/*
 * Binds neutral Values to statements by converting each kind to a type the statement accepts, and
 * gives AnyQuery its builder and execution methods. An AnyQuery holds either a Statement or an
 * error met while building it. Each builder forwards to the statement when there is one and
 * otherwise passes the error along unchanged, so the first error reaches whichever fetch or
 * execute call ends the chain. That call then returns the error as a failed task without running
 * anything.
 */
#include <halvern/db/neutral/query.hpp>

#include <halvern/db/neutral/temporal.hpp>

namespace halvern::db {

using neutral::value::Kind;
using neutral::value::Value;
using query::Statement;

namespace {

// Passes the optional payload through unchanged, so an absent value reaches the statement's bind
// as an empty optional.
template <class T>
Statement bind_optional(Statement statement, const std::optional<T>& payload) {
    return std::move(statement).bind(payload);
}

// A coroutine that completes at once with the error, giving forward the same task type on both
// paths.
template <class T>
task::Task<Result<T>> failed(error::Error error) {
    co_return std::unexpected(std::move(error));
}

// Runs the statement, or reports the error met while building it.
template <class T, class Run>
task::Task<Result<T>> forward(std::variant<Statement, error::Error>& content, Run run) {
    // The statement is moved out, leaving content_ moved-from; callers go through rvalue methods
    // and don't use the query afterwards.
    if (auto* statement = std::get_if<Statement>(&content)) return run(std::move(*statement));
    return failed<T>(std::get<error::Error>(std::move(content)));
}

}  // namespace

// The std::get indices follow the order of the payload variant, boolean at 0 through vector at 17.
// An empty payload stays an empty optional in every branch. Temporal kinds become text using the
// statement's time precision; decimals, UUIDs and ULIDs become text; JSON is wrapped in
// JsonArgument; vectors become bytes.
Statement bind_value(Statement statement, Value value) {
    // Read before the switch because every case moves statement into bind.
    const std::uint8_t precision = statement.time_precision();
    const auto& p = value.payload();
    switch (value.kind()) {
    case Kind::boolean: return bind_optional(std::move(statement), std::get<0>(p));
    case Kind::small_integer: return bind_optional(std::move(statement), std::get<1>(p));
    case Kind::integer: return bind_optional(std::move(statement), std::get<2>(p));
    case Kind::big_integer: return bind_optional(std::move(statement), std::get<3>(p));
    case Kind::unsigned_integer: {
        // Unsigned values are bound through the SignedInteger wrapper rather than as a plain
        // integer.
        std::optional<neutral::value::SignedInteger> wrapped;
        if (const auto& v = std::get<4>(p)) wrapped = neutral::value::SignedInteger{*v};
        return std::move(statement).bind(wrapped);
    }
    case Kind::real: return bind_optional(std::move(statement), std::get<5>(p));
    case Kind::double_: return bind_optional(std::move(statement), std::get<6>(p));
    case Kind::text: {
        std::optional<std::string_view> view;
        // Text and binary bind as views into value's payload, which lives until this function
        // returns.
        if (const auto& v = std::get<7>(p)) view = v->view();
        return std::move(statement).bind(view);
    }
    case Kind::binary: {
        std::optional<std::span<const std::uint8_t>> view;
        if (const auto& v = std::get<8>(p)) view = v->view();
        return std::move(statement).bind(view);
    }
    case Kind::date: {
        std::optional<std::string> text;
        if (const auto& v = std::get<9>(p)) text = neutral::temporal::format_date(*v);
        return std::move(statement).bind(std::move(text));
    }
    case Kind::time: {
        std::optional<std::string> text;
        if (const auto& v = std::get<10>(p)) text = neutral::temporal::format_time(*v, precision);
        return std::move(statement).bind(std::move(text));
    }
    case Kind::date_time: {
        std::optional<std::string> text;
        if (const auto& v = std::get<11>(p)) text = neutral::temporal::format_datetime(*v, precision);
        return std::move(statement).bind(std::move(text));
    }
    case Kind::timestamp: {
        std::optional<std::string> text;
        if (const auto& v = std::get<12>(p)) text = neutral::temporal::format_timestamp(*v, precision);
        return std::move(statement).bind(std::move(text));
    }
    case Kind::decimal: {
        std::optional<std::string> text;
        if (const auto& v = std::get<13>(p)) text = neutral::value::decimal_text(*v);
        return std::move(statement).bind(std::move(text));
    }
    case Kind::json: {
        std::optional<query::JsonArgument> json;
        if (const auto& v = std::get<14>(p)) json = query::JsonArgument{*v};
        return std::move(statement).bind(std::move(json));
    }
    case Kind::uuid: {
        std::optional<std::string> text;
        if (const auto& v = std::get<15>(p)) text = neutral::value::uuid_text(*v);
        return std::move(statement).bind(std::move(text));
    }
    case Kind::ulid: {
        std::optional<std::string> text;
        if (const auto& v = std::get<16>(p)) text = neutral::value::ulid_text(*v);
        return std::move(statement).bind(std::move(text));
    }
    case Kind::vector: {
        std::optional<std::vector<std::uint8_t>> bytes;
        if (const auto& v = std::get<17>(p)) bytes = neutral::value::vector_bytes(v->view());
        return std::move(statement).bind(std::move(bytes));
    }
    }
    // Reached only for a kind outside the listed cases; the statement comes back unbound.
    return statement;
}

// Once content_ holds an error, binding is skipped and the error is kept.
AnyQuery AnyQuery::bind(Value value) && {
    if (auto* statement = std::get_if<Statement>(&content_)) return AnyQuery(bind_value(std::move(*statement), std::move(value)));
    return std::move(*this);
}

// Appends one ? placeholder and binds its value in the same step, keeping placeholders and
// bindings in order; in the error state sql is left untouched.
AnyQuery AnyQuery::push_value(std::string& sql, Value value) && {
    if (auto* statement = std::get_if<Statement>(&content_)) {
        sql += '?';
        return AnyQuery(bind_value(std::move(*statement), std::move(value)));
    }
    return std::move(*this);
}

// Installs the assembled SQL; empty_expansion goes to set_sql as given.
AnyQuery AnyQuery::finish_sql(std::string sql, bool empty_expansion) && {
    if (auto* statement = std::get_if<Statement>(&content_)) return AnyQuery(std::move(*statement).set_sql(std::move(sql), empty_expansion));
    return std::move(*this);
}

AnyQuery AnyQuery::write() && {
    if (auto* statement = std::get_if<Statement>(&content_)) return AnyQuery(std::move(*statement).write());
    return std::move(*this);
}

AnyQuery AnyQuery::retryable() && {
    if (auto* statement = std::get_if<Statement>(&content_)) return AnyQuery(std::move(*statement).retryable());
    return std::move(*this);
}

AnyQuery AnyQuery::at(std::source_location location) && {
    if (auto* statement = std::get_if<Statement>(&content_)) return AnyQuery(std::move(*statement).at(location));
    return std::move(*this);
}

// An errored query yields an empty StatementInfo.
StatementInfo AnyQuery::describe() const {
    if (const auto* statement = std::get_if<Statement>(&content_)) return {statement->connection_name(), statement->location()};
    return {};
}

// Attaches the statement's location to the error when one is known; otherwise the error keeps its
// own.
error::Error AnyQuery::relocate(error::Error error, const StatementInfo& info) {
    if (info.location) error.at(*info.location);
    return error;
}

// Each terminal call consumes the query and either runs the statement or returns the stored build
// error.
task::Task<Result<std::vector<neutral::row::Row>>> AnyQuery::fetch_all() && {
    return forward<std::vector<neutral::row::Row>>(content_, [](Statement s) { return std::move(s).fetch_all(); });
}
task::Task<Result<std::optional<neutral::row::Row>>> AnyQuery::fetch_optional() && {
    return forward<std::optional<neutral::row::Row>>(content_, [](Statement s) { return std::move(s).fetch_optional(); });
}
task::Task<Result<sqlite::ExecResult>> AnyQuery::execute() && {
    return forward<sqlite::ExecResult>(content_, [](Statement s) { return std::move(s).execute(); });
}
task::Task<Result<sqlite::ExecResult>> AnyQuery::execute_insert() && {
    return forward<sqlite::ExecResult>(content_, [](Statement s) { return std::move(s).execute_insert(); });
}
task::Task<Result<sqlite::ExecResult>> AnyQuery::execute_unprepared() && {
    return forward<sqlite::ExecResult>(content_, [](Statement s) { return std::move(s).execute_unprepared(); });
}
// Forwards to the statement's execute_affected, giving the number of rows changed.
task::Task<Result<std::uint64_t>> AnyQuery::execute_update() && {
    return forward<std::uint64_t>(content_, [](Statement s) { return std::move(s).execute_affected(); });
}
task::Task<Result<std::uint64_t>> AnyQuery::execute_delete() && {
    return forward<std::uint64_t>(content_, [](Statement s) { return std::move(s).execute_delete(); });
}
task::Task<Result<std::optional<neutral::row::Row>>> AnyQuery::fetch_optional_returning() && {
    return forward<std::optional<neutral::row::Row>>(content_, [](Statement s) { return std::move(s).fetch_optional_returning(); });
}
task::Task<Result<std::optional<std::int64_t>>> AnyQuery::insert_returning_id() && {
    return forward<std::optional<std::int64_t>>(content_, [](Statement s) { return std::move(s).insert_returning_id(); });
}
task::Task<Result<std::vector<std::string>>> AnyQuery::column_names() && {
    return forward<std::vector<std::string>>(content_, [](Statement s) { return std::move(s).column_names(); });
}

}  // namespace halvern::db
