/*
 * Turns a builder operation, or a single expression or condition, into SQL text for a chosen
 * dialect, collecting the bound parameter values as it goes. compile picks the writer for the
 * operation's kind; every writer appends to one Compiler's sql buffer and hands its values to a
 * ListBinder. The fragment overloads write into a Binder the caller supplies, so values from
 * several fragments can land in one list. plain_identifier checks names that are spliced into the
 * SQL text instead of being bound.
 */
#include <halvern/db/builder/compile.hpp>

#include <halvern/db/builder/execute/operation.hpp>
#include <halvern/str/ascii.hpp>

#include "db/builder/compile/write.hpp"
#include "db/builder/compile/writer.hpp"

namespace halvern::db::builder::compile {

Result<CompiledSql> compile(Dialect dialect, execute::Operation operation) {
    ListBinder binder;
    Compiler c(binder, dialect);
    c.sql.reserve(256);
    Result<> written;
    // Each branch tests one alternative of the operation's kind; the first match writes the
    // statement.
    if (auto* read = operation.as<execute::Operation::Select>()) {
        written = select(c, read->query);
    } else if (auto* exists = operation.as<execute::Operation::Exists>()) {
        // Exists wraps the query as "select exists(<select>) as <quoted exists>". The alias is
        // added only when the inner select was written without error.
        c.sql += "select exists(";
        written = select(c, exists->query);
        if (written) {
            c.sql += ") as ";
            quote_name(c, "exists");
        }
    } else if (auto* insert_rows = operation.as<execute::Operation::Insert>()) {
        written = insert(c, *insert_rows);
    } else if (auto* insert_select = operation.as<execute::Operation::InsertUsing>()) {
        written = insert_using(c, *insert_select);
    } else if (auto* change = operation.as<execute::Operation::Update>()) {
        written = update(c, *change);
    } else if (auto* remove = operation.as<execute::Operation::Delete>()) {
        written = delete_(c, *remove);
    } else {
        // Any kind not matched above is read as Truncate.
        written = truncate(c, std::get<execute::Operation::Truncate>(operation.kind));
    }
    // On failure the partial SQL and any values already collected are dropped, and only the error
    // is returned.
    if (!written) return std::unexpected(std::move(written).error());
    return CompiledSql{std::move(c.sql), std::move(binder.values)};
}

// The values go into the caller's binder, so only the text is returned here.
Result<std::string> compile_fragment(Dialect dialect, expr::Expr item, Binder& binder) {
    Compiler c(binder, dialect);
    if (auto written = expr(c, item); !written) return std::unexpected(std::move(written).error());
    return std::move(c.sql);
}

Result<std::string> compile_fragment(Dialect dialect, expr::Condition item, Binder& binder) {
    Compiler c(binder, dialect);
    // Nesting::top lets an and/or list at the root be written without surrounding parentheses.
    if (auto written = condition(c, item, Nesting::top); !written) return std::unexpected(std::move(written).error());
    return std::move(c.sql);
}

// Accepts only non-empty ASCII letters, digits and '_'. For example "english" passes, while "pg
// catalog" or an empty string fails. The result is the same view that was passed in, so it refers
// to the caller's text.
Result<std::string_view> plain_identifier(std::string_view text) {
    bool plain = !text.empty();
    for (char ch : text) {
        if (!(str::ascii::is_alphanumeric(ch) || ch == '_')) plain = false;
    }
    if (!plain) return std::unexpected(compile_error("`" + std::string(text) + "` must contain only letters, digits, and `_`"));
    return text;
}

}  // namespace halvern::db::builder::compile
