/*
 * Connects to the PostgreSQL and MariaDB test servers through libpq and the MariaDB C client. Each
 * connection is wrapped in a Client that owns it and closes it when destroyed. Failures come back
 * as the text of an Outcome rather than as exceptions. A statement with values is first prepared,
 * then executed with the values bound. libpq receives every value as text with a type OID. MariaDB
 * receives typed buffers for numbers and booleans and strings for everything else, and both sides
 * take that text from text_of. server_state reads the ports from a key=value file, which the tests
 * feed to connect_postgresql and connect_mariadb.
 */
#include "clients.hpp"

#include <halvern/json/write.hpp>

#include <fmt/format.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <cstdlib>
#include <fstream>

namespace halvern::db::servers {

using neutral::value::Kind;
using neutral::value::Value;

namespace {

// A value's text in the form both servers read for its type; nothing for a NULL.
std::optional<std::string> text_of(const Value& value) {
    // Postgresql::run turns this missing text into a null parameter pointer, which libpq sends as
    // SQL NULL.
    if (value.is_null()) return std::nullopt;
    // The payload is a variant of pointers, so each branch dereferences it, and the branch is
    // picked at compile time from the pointed-to type.
    return std::visit(
        [&](const auto& payload) -> std::optional<std::string> {
            using P = std::decay_t<decltype(*payload)>;
            // bool is itself an integral type, so this test has to come before the numeric one to
            // keep booleans out of that branch.
            if constexpr (std::is_same_v<P, bool>) {
                return *payload ? "true" : "false";
            } else if constexpr (std::is_integral_v<P> || std::is_floating_point_v<P>) {
                // fmt writes integers in plain decimal and floats in the shortest form that reads
                // back to the same value, e.g. 0.1f as "0.1".
                return fmt::format("{}", *payload);
            } else if constexpr (std::is_same_v<P, neutral::value::Text>) {
                return std::string(payload->view());
            } else if constexpr (std::is_same_v<P, neutral::value::EncodedJson>) {
                // An encoding failure gives an empty string, not a NULL.
                auto text = payload->encode();
                return text ? *text : std::string();
            } else {
                // Every other payload, timestamps among them, goes through the value's JSON form.
                // A JSON string is used bare, without its quotes; anything else is written as JSON
                // text; a failed conversion gives an empty string.
                auto document = value.to_json();
                if (!document) return std::string();
                if (document->is_string()) return document->as_string();
                std::string text;
                json::write_to(text, *document);
                return text;
            }
        },
        value.payload());
}

class Postgresql final : public Client {
public:
    // Takes ownership of the connection, which the destructor closes with PQfinish.
    explicit Postgresql(PGconn* connection) : connection_(connection) {}
    ~Postgresql() override { PQfinish(connection_); }

    Outcome exec(const std::string& sql) override {
        PGresult* result = PQexec(connection_, sql.c_str());
        return finish(result);
    }

    Outcome run(const std::string& sql, const std::vector<Value>& values) override {
        // types and texts are filled in step, so index i of each describes values[i].
        std::vector<Oid> types;
        std::vector<std::optional<std::string>> texts;
        for (const Value& value : values) {
            types.push_back(type_of(value.kind()));
            texts.push_back(text_of(value));
        }
        // The empty name prepares the unnamed statement, which the next prepare with "" replaces;
        // that is why it is executed straight away below.
        PGresult* prepared = PQprepare(connection_, "", sql.c_str(), static_cast<int>(types.size()), types.data());
        // finish clears the prepare result. The prefix tells a refused prepare apart from a failed
        // execution.
        if (auto failed = finish(prepared)) return "prepare: " + *failed;
        std::vector<const char*> pointers;
        // The pointers point into texts, which lives until run returns and so outlasts
        // PQexecPrepared.
        for (const auto& text : texts) pointers.push_back(text ? text->c_str() : nullptr);
        // Null lengths and formats make every parameter text, and the final 0 asks for results as
        // text.
        PGresult* result = PQexecPrepared(connection_, "", static_cast<int>(pointers.size()), pointers.data(), nullptr,
                                          nullptr, 0);
        return finish(result);
    }

    std::optional<std::string> scalar(const std::string& sql, std::string& failure) override {
        PGresult* result = PQexec(connection_, sql.c_str());
        std::optional<std::string> out;
        // Any status other than rows returned is recorded in failure, including a command that
        // yields no rows; out stays empty.
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            failure = PQresultErrorMessage(result);
        } else if (PQntuples(result) > 0 && !PQgetisnull(result, 0, 0)) {
            // The cell's text is copied into the string before PQclear frees the result.
            out = PQgetvalue(result, 0, 0);
        }
        PQclear(result);
        return out;
    }

private:
    // The types a typed driver names: integers and floats at their width, text, booleans, JSON
    // values as jsonb; any other kind as text of unknown type, which the server infers.
    static Oid type_of(Kind kind) {
        switch (kind) {
        case Kind::boolean: return 16;
        case Kind::small_integer: return 21;
        case Kind::integer: return 23;
        case Kind::big_integer: return 20;
        case Kind::real: return 700;
        case Kind::double_: return 701;
        case Kind::text: return 25;
        case Kind::json: return 3802;
        default: return 0;
        }
    }

    // Counts both "command ok" and "rows returned" as success. For any other status the message
    // comes from the result, or from the connection when the result is null. Trailing newlines are
    // trimmed, so "ERROR: x\n" becomes "ERROR: x".
    Outcome finish(PGresult* result) {
        const ExecStatusType status = PQresultStatus(result);
        Outcome out;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            out = result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(connection_);
            while (!out->empty() && out->back() == '\n') out->pop_back();
        }
        PQclear(result);
        return out;
    }

    PGconn* connection_;
};

class Mariadb final : public Client {
public:
    // Takes ownership of the handle, which the destructor closes with mysql_close.
    explicit Mariadb(MYSQL* connection) : connection_(connection) {}
    ~Mariadb() override { mysql_close(connection_); }

    Outcome exec(const std::string& sql) override {
        // Passing the explicit size means the SQL is read by length rather than up to a NUL byte.
        if (mysql_real_query(connection_, sql.data(), sql.size()) != 0) return mysql_error(connection_);
        // A statement that returns rows must have its result fetched and freed before the
        // connection accepts another query. Statements without rows give null here.
        if (MYSQL_RES* rows = mysql_store_result(connection_)) mysql_free_result(rows);
        return std::nullopt;
    }

    Outcome run(const std::string& sql, const std::vector<Value>& values) override {
        // A fresh statement handle is made for each run and closed whatever execute returns, so
        // execute's early returns need no cleanup of their own.
        MYSQL_STMT* statement = mysql_stmt_init(connection_);
        Outcome out = execute(statement, sql, values);
        mysql_stmt_close(statement);
        return out;
    }

    std::optional<std::string> scalar(const std::string& sql, std::string& failure) override {
        if (mysql_real_query(connection_, sql.data(), sql.size()) != 0) {
            failure = mysql_error(connection_);
            return std::nullopt;
        }
        // A statement that yields no result set gives null here, which is reported as "no rows".
        MYSQL_RES* rows = mysql_store_result(connection_);
        std::optional<std::string> out;
        if (rows == nullptr) {
            failure = "no rows";
            return out;
        }
        // Reading the lengths keeps a value with embedded NUL bytes whole. A missing row or a NULL
        // first cell leaves out empty without setting failure.
        if (MYSQL_ROW row = mysql_fetch_row(rows); row != nullptr && row[0] != nullptr) {
            out = std::string(row[0], mysql_fetch_lengths(rows)[0]);
        }
        mysql_free_result(rows);
        return out;
    }

private:
    // What each bound value's buffer holds: integers and floats at their width, booleans as tiny
    // integers, text and JSON text as strings, NULLs of any kind as NULL.
    struct Buffer {
        // Each bound value gets its own Buffer, so bind.buffer can point at storage that stays put
        // until the statement has executed.
        signed char tiny = 0;
        std::int16_t small = 0;
        std::int32_t normal = 0;
        std::int64_t big = 0;
        float single = 0;
        double number = 0;
        std::string text;
        unsigned long length = 0;
    };

    // Stores value in the chosen field and points the bind at that field, so the field has to
    // outlive the execution.
    template <class T>
    static void point(MYSQL_BIND& bind, enum_field_types type, T& field, T value) {
        field = value;
        bind.buffer_type = type;
        bind.buffer = &field;
    }

    static void bind_value(const Value& value, Buffer& buffer, MYSQL_BIND& bind) {
        // Zeroing the bind clears is_null, length and is_unsigned, so only the fields set below
        // take effect.
        bind = MYSQL_BIND{};
        if (value.is_null()) {
            // MYSQL_TYPE_NULL sends SQL NULL whatever the value's kind, so no buffer is needed.
            bind.buffer_type = MYSQL_TYPE_NULL;
            return;
        }
        const Value::Payload& payload = value.payload();
        // Each std::get index relies on the payload variant listing its alternatives in this
        // order. A mismatch throws std::bad_variant_access.
        switch (value.kind()) {
        case Kind::boolean:
            point(bind, MYSQL_TYPE_TINY, buffer.tiny, static_cast<signed char>(*std::get<0>(payload) ? 1 : 0));
            return;
        case Kind::small_integer: point(bind, MYSQL_TYPE_SHORT, buffer.small, *std::get<1>(payload)); return;
        case Kind::integer: point(bind, MYSQL_TYPE_LONG, buffer.normal, *std::get<2>(payload)); return;
        case Kind::big_integer: point(bind, MYSQL_TYPE_LONGLONG, buffer.big, *std::get<3>(payload)); return;
        case Kind::unsigned_integer:
            // The unsigned value is stored bit for bit in the signed field and flagged as
            // unsigned, so 2^64-1 is stored as -1 and read by the server as 18446744073709551615.
            point(bind, MYSQL_TYPE_LONGLONG, buffer.big, static_cast<std::int64_t>(*std::get<4>(payload)));
            bind.is_unsigned = true;
            return;
        case Kind::real: point(bind, MYSQL_TYPE_FLOAT, buffer.single, *std::get<5>(payload)); return;
        case Kind::double_: point(bind, MYSQL_TYPE_DOUBLE, buffer.number, *std::get<6>(payload)); return;
        default: break;
        }
        // Text, JSON, timestamps and every other kind are sent as strings.
        buffer.text = text_of(value).value_or("");
        // A timestamp's text is ISO 8601 in UTC, which MariaDB refuses for a datetime column: a
        // driver binds it as the server's own "YYYY-MM-DD HH:MM:SS[.ffffff]".
        if (value.kind() == Kind::timestamp && buffer.text.size() > 10 && buffer.text[10] == 'T') {
            buffer.text[10] = ' ';
            if (buffer.text.ends_with('Z')) buffer.text.pop_back();
        }
        // The length lives in the Buffer because bind.length points at it.
        buffer.length = buffer.text.size();
        bind.buffer_type = MYSQL_TYPE_STRING;
        // This points into buffer.text. The buffers vector is sized once before any binding and
        // never grows, so the pointer stays valid through the execution.
        bind.buffer = buffer.text.data();
        bind.buffer_length = buffer.length;
        bind.length = &buffer.length;
    }

    Outcome execute(MYSQL_STMT* statement, const std::string& sql, const std::vector<Value>& values) {
        // Prepare errors carry the same prefix that Postgresql::run uses.
        if (mysql_stmt_prepare(statement, sql.data(), sql.size()) != 0) {
            return std::string("prepare: ") + mysql_stmt_error(statement);
        }
        // mysql_stmt_bind_param reads one bind per placeholder, so the counts must agree before
        // binding; 2 placeholders with 3 values fails as "prepare: 2 placeholders for 3 values".
        if (mysql_stmt_param_count(statement) != values.size()) {
            return fmt::format("prepare: {} placeholders for {} values", mysql_stmt_param_count(statement), values.size());
        }
        std::vector<Buffer> buffers(values.size());
        std::vector<MYSQL_BIND> binds(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) bind_value(values[i], buffers[i], binds[i]);
        // A statement with no placeholders skips the bind call.
        if (!binds.empty() && mysql_stmt_bind_param(statement, binds.data()) != 0) return mysql_stmt_error(statement);
        if (mysql_stmt_execute(statement) != 0) return mysql_stmt_error(statement);
        // Metadata exists only for a statement that yields a result set. Those rows are stored and
        // then freed so that the connection can run further statements.
        if (MYSQL_RES* metadata = mysql_stmt_result_metadata(statement)) {
            mysql_free_result(metadata);
            if (mysql_stmt_store_result(statement) != 0) return mysql_stmt_error(statement);
            mysql_stmt_free_result(statement);
        }
        return std::nullopt;
    }

    MYSQL* connection_;
};

}  // namespace

// Returns an empty map with failure set when the variable is unset or empty, or when the file
// cannot be opened.
std::map<std::string, std::string> server_state(std::string& failure) {
    std::map<std::string, std::string> state;
    const char* path = std::getenv("HALVERN_TEST_SERVERS");
    if (path == nullptr || *path == '\0') {
        failure = "HALVERN_TEST_SERVERS names no state file: run these tests through ctest, whose fixture starts the "
                  "servers with tests/servers/servers.sh (scripts/bootstrap installs them)";
        return state;
    }
    std::ifstream in(path);
    if (!in) {
        failure = std::string("no server state at ") + path + ": the servers didn't start (see the servers.sh "
                  "fixture's output; scripts/bootstrap installs postgresql and mariadb-server)";
        return state;
    }
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        // A line without '=' is skipped. The key is the text before the first '=' and the value
        // everything after it, so a value may itself contain '='. A repeated key keeps its last
        // value.
        if (equals != std::string::npos) state[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return state;
}

std::unique_ptr<Client> connect_postgresql(int port, std::string& failure) {
    // client_min_messages=warning stops the server from sending lesser notices, such as those
    // raised by "if exists" drops.
    const std::string conninfo = fmt::format("host=127.0.0.1 port={} user=halvern dbname=postgres options='-c client_min_messages=warning'", port);
    PGconn* connection = PQconnectdb(conninfo.c_str());
    // PQconnectdb returns a connection object even when connecting fails, so it is still finished
    // after its message is taken.
    if (PQstatus(connection) != CONNECTION_OK) {
        failure = PQerrorMessage(connection);
        PQfinish(connection);
        return nullptr;
    }
    return std::make_unique<Postgresql>(connection);
}

std::unique_ptr<Client> connect_mariadb(int port, std::string& failure) {
    // The server is reached as root with no password and no default database; the tests' setup
    // statements choose one with `use`.
    MYSQL* connection = mysql_init(nullptr);
    if (mysql_real_connect(connection, "127.0.0.1", "root", nullptr, nullptr, static_cast<unsigned>(port), nullptr, 0) ==
        nullptr) {
        // The message is read from the handle before mysql_close frees it.
        failure = mysql_error(connection);
        mysql_close(connection);
        return nullptr;
    }
    return std::make_unique<Mariadb>(connection);
}

}  // namespace halvern::db::servers
