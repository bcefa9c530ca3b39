/*
 * Reads and rewrites SQLite table and index definitions as stored in sqlite_master, using a small
 * tokenizer that knows quoted names and strings. next_token yields words, quoted tokens and single
 * punctuation characters with their offsets. The other helpers build on it to split a create table
 * statement into column and constraint items, classify those items, and write the statement again
 * with a rebuild's changes under a temporary name. rename_index_sql swaps the name inside a stored
 * create index statement.
 */
#include <halvern/db/schema/sqlite/definition.hpp>

#include "db/schema/sqlite/rebuild_error.hpp"

#include <halvern/str/ascii.hpp>

#include <algorithm>

namespace halvern::db::schema::sqlite {

namespace {

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

// Bytes of multi-byte UTF-8 sequences count as word characters, so names in other scripts stay
// whole words.
bool is_word(char ch) {
    auto byte = static_cast<unsigned char>(ch);
    return byte >= 0x80 || str::ascii::is_alphanumeric(ch) || ch == '_';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Tokens keep their quotes and offsets; tokens() returns them unquoted.
std::vector<Token> raw_tokens(std::string_view sql) {
    std::vector<Token> out;
    for (auto token = next_token(sql, 0); token; token = next_token(sql, token->end)) out.push_back(*token);
    return out;
}

// ASCII case-insensitive, so `PRIMARY` matches `primary`.
bool is(std::string_view token, std::string_view word) { return str::ascii::iequals(token, word); }

}  // namespace

// Skips whitespace from `at` and returns nullopt at the end. A token opening with a double quote,
// single quote, backtick or bracket runs to its closing character, with a doubled closer kept
// inside except for brackets, so `'it''s'` is one token; an unclosed one runs to the end of the
// text. A word may go on with `$`. Any other character, such as a comma or parenthesis, is a token
// on its own.
std::optional<Token> next_token(std::string_view sql, std::size_t at) {
    while (at < sql.size() && is_space(sql[at])) ++at;
    if (at >= sql.size()) return std::nullopt;
    const std::size_t begin = at;
    const char first = sql[at];
    if (first == '"' || first == '\'' || first == '`' || first == '[') {
        const char close = first == '[' ? ']' : first;
        std::size_t end = at + 1;
        while (end < sql.size()) {
            if (sql[end] != close) {
                ++end;
            } else if (close != ']' && end + 1 < sql.size() && sql[end + 1] == close) {
                end += 2;
            } else {
                ++end;
                return Token{sql.substr(begin, end - begin), begin, end};
            }
        }
        return Token{sql.substr(begin), begin, sql.size()};
    }
    if (is_word(first)) {
        std::size_t end = at + 1;
        while (end < sql.size() && (is_word(sql[end]) || sql[end] == '$')) ++end;
        return Token{sql.substr(begin, end - begin), begin, end};
    }
    return Token{sql.substr(begin, 1), begin, begin + 1};
}

// Brackets only lose their outer characters; other quotes also collapse each doubled quote to one,
// e.g. `"a""b"` gives `a"b`. Tokens shorter than two characters, or not quoted, come back as they
// are.
std::string unquote(std::string_view token) {
    if (token.size() < 2) return std::string(token);
    const char first = token.front();
    if (first == '[') return std::string(token.substr(1, token.size() - 2));
    if (first != '"' && first != '\'' && first != '`') return std::string(token);
    std::string out;
    std::string_view inner = token.substr(1, token.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        if (inner[i] == first && i + 1 < inner.size() && inner[i + 1] == first) ++i;
    }
    return out;
}

std::vector<std::string> tokens(std::string_view sql) {
    std::vector<std::string> out;
    for (const Token& token : raw_tokens(sql)) out.push_back(unquote(token.text));
    return out;
}

// Decided by the first token alone; a quoted first word such as `"unique"` keeps its quotes in the
// token and so counts as a column name.
bool is_constraint(std::string_view item) {
    auto first = next_token(item, 0);
    if (!first) return false;
    for (std::string_view word : {"constraint", "primary", "unique", "check", "foreign"}) {
        if (is(first->text, word)) return true;
    }
    return false;
}

// Empty when the item has no tokens.
std::string column_name(std::string_view item) {
    auto first = next_token(item, 0);
    return first ? unquote(first->text) : std::string();
}

// Only a `constraint NAME ...` item has a name, returned unquoted.
std::optional<std::string> constraint_name(std::string_view item) {
    std::vector<std::string> words = tokens(item);
    if (words.size() < 2 || !is(words[0], "constraint")) return std::nullopt;
    return words[1];
}

// Accepts `primary ...` or `constraint NAME primary ...`; the word after primary isn't checked.
bool is_primary_key_constraint(std::string_view item) {
    std::vector<std::string> words = tokens(item);
    if (words.empty()) return false;
    if (is(words[0], "constraint")) return words.size() > 2 && is(words[2], "primary");
    return is(words[0], "primary");
}

// Looks for `primary` directly followed by `key` among raw tokens, so quoted words don't match.
bool declares_primary_key(std::string_view sql) {
    std::vector<Token> raw = raw_tokens(sql);
    for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
        if (is(raw[i].text, "primary") && is(raw[i + 1].text, "key")) return true;
    }
    return false;
}

// Compares unquoted tokens, so quoting doesn't hide the word.
bool uses_autoincrement(std::string_view sql) {
    for (const std::string& word : tokens(sql)) {
        if (is(word, "autoincrement")) return true;
    }
    return false;
}

// Splits the text inside the first top-level parentheses at depth-one commas, so commas in
// `decimal(10, 2)` or `check (a in (1, 2))` stay in their item; quoted strings are single tokens,
// so their commas and parentheses never count. Items go to constraints or columns by
// is_constraint. What follows the closing parenthesis, such as `strict`, is kept as the suffix.
// Without a closing parenthesis the result is nullopt.
std::optional<TableDefinition> parse_table_definition(std::string_view sql) {
    std::vector<std::string> items;
    std::size_t depth = 0;
    std::size_t start = 0;
    for (auto token = next_token(sql, 0); token; token = next_token(sql, token->end)) {
        if (token->text == "(") {
            // Each item's text starts just after the opening parenthesis or the last comma.
            if (depth++ == 0) start = token->end;
        } else if (token->text == "," && depth == 1) {
            items.emplace_back(trim(sql.substr(start, token->begin - start)));
            start = token->end;
        } else if (token->text == ")" && depth > 0) {
            if (--depth > 0) continue;
            items.emplace_back(trim(sql.substr(start, token->begin - start)));
            TableDefinition definition;
            for (std::string& item : items) {
                (is_constraint(item) ? definition.constraints : definition.columns).push_back(std::move(item));
            }
            definition.suffix = std::string(trim(sql.substr(token->end)));
            return definition;
        }
    }
    return std::nullopt;
}

// Applies the rebuild in a fixed order. Each changed column is replaced in place, matched by name
// case-insensitively, then added columns are appended. The existing constraints are kept, removing
// the primary key when asked and each named dropped constraint. The result is written as columns,
// kept constraints, then the rebuild's new constraints, under the temporary name and followed by
// the old suffix. Any name that doesn't match fails with a rebuild error.
Result<std::string> build_create_table(const TableDefinition& definition, const compile::TableRebuild& rebuild,
                                       std::string_view temporary) {
    const std::string table = rebuild.table.display();
    std::vector<std::string> columns = definition.columns;
    std::optional<std::string> kept_key;
    bool key_dropped_by_change = false;
    for (const auto& [name, sql] : rebuild.changed_columns) {
        auto old = std::find_if(columns.begin(), columns.end(), [&](const std::string& column) {
            return str::ascii::iequals(column_name(column), name);
        });
        if (old == columns.end()) return std::unexpected(rebuild_error("table `" + table + "` has no column `" + name + "` to change"));
        // E.g. changing `id integer primary key` to `id integer`, with no new key constraint, adds
        // a table-level primary key on id. When the rebuild drops the key, the changed column has
        // already done so, and no constraint is removed later.
        if (declares_primary_key(*old) && !declares_primary_key(sql)) {
            if (rebuild.drop_primary) {
                key_dropped_by_change = true;
            } else if (std::none_of(rebuild.constraints.begin(), rebuild.constraints.end(),
                                    [](const std::string& c) { return is_primary_key_constraint(c); })) {
                // The new definition drops the inline key; keep the table's key all the same.
                kept_key = "primary key (" + identifier::quote_part(backend::Dialect::sqlite, name) + ")";
            }
        }
        *old = sql;
    }
    columns.insert(columns.end(), rebuild.added_columns.begin(), rebuild.added_columns.end());
    std::vector<std::string> constraints = definition.constraints;
    if (kept_key) constraints.push_back(*kept_key);
    // Erases every item is_primary_key_constraint accepts; finding none means the key is inline on
    // a column this rebuild doesn't change, which fails.
    if (rebuild.drop_primary && !key_dropped_by_change) {
        auto removed = std::erase_if(constraints, [](const std::string& c) { return is_primary_key_constraint(c); });
        if (removed == 0) {
            return std::unexpected(rebuild_error("table `" + table + "` has no primary key that SQLite can drop; an "
                                                 "auto-incrementing column keeps its key"));
        }
    }
    for (const std::string& name : rebuild.dropped_constraints) {
        auto removed = std::erase_if(constraints, [&](const std::string& c) {
            auto named = constraint_name(c);
            return named && str::ascii::iequals(*named, name);
        });
        if (removed == 0) {
            return std::unexpected(rebuild_error("table `" + table + "` has no foreign key or check named `" + name + "`"));
        }
    }
    std::string sql = "create table " + std::string(temporary) + " (";
    bool first = true;
    // The rebuild's new constraints come last, after the table's existing ones.
    const std::vector<std::string>* lists[] = {&columns, &constraints, &rebuild.constraints};
    for (const auto* list : lists) {
        for (const std::string& item : *list) {
            sql += (first ? "" : ", ") + item;
            first = false;
        }
    }
    sql += ")";
    if (!definition.suffix.empty()) sql += " " + definition.suffix;
    return sql;
}

// Takes the last token before `on` that isn't one of the listed keywords as the index name. A `.`
// discards the candidate, so for `main.idx` the part after it is chosen and the schema prefix
// stays in place. Only that token is replaced by the quoted new name.
Result<std::string> rename_index_sql(std::string_view sql, std::string_view from, std::string_view to) {
    std::optional<Token> candidate;
    for (auto token = next_token(sql, 0); token; token = next_token(sql, token->end)) {
        if (is(token->text, "on")) break;
        if (token->text == ".") {
            candidate.reset();
            continue;
        }
        bool keyword = false;
        for (std::string_view word : {"create", "unique", "index", "if", "not", "exists"}) keyword = keyword || is(token->text, word);
        if (!keyword) candidate = token;
    }
    if (!candidate) {
        return std::unexpected(rebuild_error("can't read the definition of SQLite index `" + std::string(from) + "`"));
    }
    return std::string(sql.substr(0, candidate->begin)) + identifier::quote_part(backend::Dialect::sqlite, to) +
           std::string(sql.substr(candidate->end));
}

// Doubles single quotes and adds no other escaping, e.g. `o'k` becomes `'o''k'`.
std::string text_literal(std::string_view text) {
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'') out += ch;
        out += ch;
    }
    return out + "'";
}

}  // namespace halvern::db::schema::sqlite
