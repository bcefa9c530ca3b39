#pragma once

#include <halvern/db/backend/dialect.hpp>
#include <halvern/db/builder/expr.hpp>
#include <halvern/db/neutral/value.hpp>
#include <halvern/error/error.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace halvern::db::builder::execute {
class Operation;
}

// The query builder's SQL compiler: one operation into SQL text and the values it binds, for one
// dialect. Pure: no shared state, safe on any thread. Every value is bound ("?", or "$n" on
// PostgreSQL); only limits, offsets, sequence numbers, checked JSON keys and search languages and
// a few fixed words are written into the text. Names are always quoted; `Raw` text is verbatim.
namespace halvern::db::builder::compile {

/// The SQL text and its bound values, in placeholder order.
struct CompiledSql {
    std::string sql;
    std::vector<neutral::value::Value> values;
};

class Compiler;

/// Receives each value to bind: stores it and writes what stands for it into the compiler's text
/// (a placeholder, or in DDL a literal).
class Binder {
public:
    virtual ~Binder() = default;
    [[nodiscard]] virtual Result<> bind(backend::Dialect dialect, Compiler& compiler, neutral::value::Value value) = 0;
};

/// The state of one compilation: the text written so far, the binder and the dialect.
class Compiler {
public:
    Compiler(Binder& binder, backend::Dialect dialect) : binder(binder), dialect(dialect) {}

    std::string sql;
    Binder& binder;
    backend::Dialect dialect;
    /// The MySQL family's upsert of selected rows has no row alias: `excluded` reads `values(...)`.
    bool excluded_as_values = false;
};

/// The operation's SQL and values, or the first error met (status 500, nothing else returned).
/// The operation is consumed: its values move into the result.
[[nodiscard]] Result<CompiledSql> compile(backend::Dialect dialect, execute::Operation operation);

/// The SQL of one expression, or of one condition at the top level, with every value handed to
/// `binder`.
[[nodiscard]] Result<std::string> compile_fragment(backend::Dialect dialect, expr::Expr item, Binder& binder);
[[nodiscard]] Result<std::string> compile_fragment(backend::Dialect dialect, expr::Condition item, Binder& binder);

/// `text` when it is non-empty and only ASCII letters, digits and "_", for names written unquoted.
[[nodiscard]] Result<std::string_view> plain_identifier(std::string_view text);

}  // namespace halvern::db::builder::compile
