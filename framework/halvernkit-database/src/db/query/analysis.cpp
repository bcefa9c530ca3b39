/*
 * Finds a SQL statement's leading verb (upper-cased) and, where it can, the table it targets, with
 * a small lexer rather than a parser. The lexer yields words, quoted identifiers, punctuation and
 * other, skipping whitespace, comments and string literals. classify skips leading parentheses and
 * sends WITH to skip_with_clauses, which steps over each common table expression to the main verb.
 * target_table then applies a rule per verb: a top-level FROM for SELECT and DELETE, and a name
 * after modifiers and INTO or TABLE for the rest. Any shape it doesn't recognise gives no table
 * rather than a guess.
 */
#include <halvern/db/query/analysis.hpp>

#include <halvern/str/ascii.hpp>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace halvern::db::query {

namespace {

// other covers string literals, unterminated quotes and any character not listed here, such as
// operators and digits.
enum class Kind { end, word, quoted, left_paren, right_paren, dot, comma, semicolon, other };

struct Token {
    // word views the lexed text, so a token must not outlive the SQL; quoted owns its unescaped
    // contents.
    Token(Kind k = Kind::end, std::string_view w = {}, std::string q = {}) : kind(k), word(w), quoted(std::move(q)) {}

    Kind kind;
    std::string_view word;
    std::string quoted;

    // Only bare words match, so a quoted identifier such as "FROM" stays a name.
    bool is_keyword(std::string_view keyword) const {
        return kind == Kind::word && str::ascii::iequals(word, keyword);
    }
    bool is_any(std::initializer_list<std::string_view> keywords) const {
        return std::any_of(keywords.begin(), keywords.end(), [&](std::string_view k) { return is_keyword(k); });
    }
};

bool is_word_start(char c) { return str::ascii::is_letter(c) || c == '_'; }
// A word starts with a letter or underscore; digits and $ may follow, so 1abc lexes as other for
// the 1, then a word abc.
bool is_word_part(char c) { return is_word_start(c) || str::ascii::is_digit(c) || c == '$'; }

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}
    std::size_t position() const { return pos_; }
    // Lets read_table_name look one token ahead and undo it.
    void seek(std::size_t pos) { pos_ = pos; }

    Token next() {
        skip_blank();
        // Kind::end is the default token, and once the text is used up every further call returns
        // it again.
        if (pos_ >= text_.size()) return {};
        char c = text_[pos_];
        if (c == '"' || c == '`' || c == '[') return read_quoted(c == '[' ? ']' : c);
        // A string literal is consumed whole and returned as other, so nothing inside it is ever
        // read as a keyword or parenthesis.
        if (c == '\'') {
            skip_string();
            return Token{Kind::other};
        }
        switch (c) {
        case '(': ++pos_; return Token{Kind::left_paren};
        case ')': ++pos_; return Token{Kind::right_paren};
        case '.': ++pos_; return Token{Kind::dot};
        case ',': ++pos_; return Token{Kind::comma};
        case ';': ++pos_; return Token{Kind::semicolon};
        default: break;
        }
        if (is_word_start(c)) {
            std::size_t start = pos_;
            while (pos_ < text_.size() && is_word_part(text_[pos_])) ++pos_;
            return Token{Kind::word, text_.substr(start, pos_ - start)};
        }
        ++pos_;
        return Token{Kind::other};
    }

    // Called just after an opening parenthesis was consumed, hence depth 1; returns true
    // positioned after its matching close, or false if the text ends first.
    bool skip_group() {
        std::size_t depth = 1;
        for (;;) {
            Token token = next();
            if (token.kind == Kind::end) return false;
            if (token.kind == Kind::left_paren) ++depth;
            if (token.kind == Kind::right_paren && --depth == 0) return true;
        }
    }

private:
    void skip_blank() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
                ++pos_;
            } else if (text_.substr(pos_, 2) == "--") {
                auto end = text_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end;
            } else if (text_.substr(pos_, 2) == "/*") {
                auto end = text_.find("*/", pos_ + 2);
                pos_ = end == std::string_view::npos ? text_.size() : end + 2;
            } else {
                return;
            }
        }
    }

    Token read_quoted(char close) {
        ++pos_;
        std::string out;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == close) {
                // A doubled close character is an escape: "a""b" reads as a"b, and for brackets ]]
                // reads as ].
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == close) {
                    out += close;
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return Token{Kind::quoted, {}, std::move(out)};
            }
            out += c;
            ++pos_;
        }
        // An unterminated quote yields other, with pos_ at the end of the text.
        return Token{Kind::other};
    }

    void skip_string() {
        ++pos_;
        while (pos_ < text_.size()) {
            if (text_[pos_] == '\'') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return;
            }
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// A verb is made of letters only, so a word holding a digit, underscore or $ starts no
// classification.
bool is_verb_word(const Token& token) {
    return token.kind == Kind::word && !token.word.empty() &&
           std::all_of(token.word.begin(), token.word.end(), str::ascii::is_letter);
}


// OR consumes the token after it as well: for INSERT OR REPLACE INTO t, OR and REPLACE are skipped
// and INTO is returned.
Token skip_modifiers(Lexer& lexer, Token token, std::initializer_list<std::string_view> keywords) {
    for (;;) {
        if (token.is_keyword("OR")) {
            lexer.next();
            token = lexer.next();
        } else if (token.is_any(keywords)) {
            token = lexer.next();
        } else {
            return token;
        }
    }
}

// Joins dotted parts, so main.users gives "main.users"; a dot followed by anything else ends the
// name with the dot consumed. An empty quoted name, or a word such as SELECT or SET, means no
// table.
std::optional<std::string> read_table_name(Lexer& lexer, const Token& first) {
    std::string name;
    if (first.kind == Kind::word) {
        if (first.is_any({"LATERAL", "SELECT", "VALUES", "WHERE", "SET"})) return std::nullopt;
        name = std::string(first.word);
    } else if (first.kind == Kind::quoted && !first.quoted.empty()) {
        name = first.quoted;
    } else {
        return std::nullopt;
    }
    for (;;) {
        std::size_t mark = lexer.position();
        Token token = lexer.next();
        if (token.kind != Kind::dot) {
            lexer.seek(mark);
            return name;
        }
        Token part = lexer.next();
        if (part.kind == Kind::word) {
            name += '.';
            name += part.word;
        } else if (part.kind == Kind::quoted && !part.quoted.empty()) {
            name += '.';
            name += part.quoted;
        } else {
            return name;
        }
    }
}

// Only a FROM at parenthesis depth zero counts, so one inside a subquery is ignored; a top-level
// semicolon ends the statement, and an unmatched close parenthesis keeps depth at zero.
std::optional<std::string> find_from_table(Lexer& lexer) {
    std::size_t depth = 0;
    for (;;) {
        Token token = lexer.next();
        switch (token.kind) {
        case Kind::end: return std::nullopt;
        case Kind::left_paren: ++depth; break;
        case Kind::right_paren:
            if (depth > 0) --depth;
            break;
        case Kind::semicolon:
            if (depth == 0) return std::nullopt;
            break;
        case Kind::word:
            if (depth == 0 && token.is_keyword("FROM")) {
                Token next = lexer.next();
                if (next.is_keyword("ONLY")) next = lexer.next();
                auto name = read_table_name(lexer, next);
                if (!name) return std::nullopt;
                // A parenthesis right after the name marks a table-valued function call, as in
                // FROM json_each(x), which gives no table.
                if (lexer.next().kind == Kind::left_paren) return std::nullopt;
                return name;
            }
            break;
        default: break;
        }
    }
}

std::optional<std::string> target_table(const std::string& verb, Lexer& lexer) {
    if (verb == "SELECT" || verb == "DELETE") return find_from_table(lexer);
    if (verb == "INSERT" || verb == "REPLACE") {
        Token token = skip_modifiers(lexer, lexer.next(), {"IGNORE", "LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY"});
        if (token.is_keyword("INTO")) token = lexer.next();
        return read_table_name(lexer, token);
    }
    if (verb == "UPDATE") return read_table_name(lexer, skip_modifiers(lexer, lexer.next(), {"LOW_PRIORITY", "IGNORE", "ONLY"}));
    if (verb == "MERGE") return read_table_name(lexer, skip_modifiers(lexer, lexer.next(), {"INTO", "ONLY"}));
    if (verb == "TRUNCATE") return read_table_name(lexer, skip_modifiers(lexer, lexer.next(), {"TABLE", "ONLY"}));
    // Only TABLE forms name a table, so CREATE INDEX gives none; IF EXISTS and IF NOT EXISTS are
    // both accepted before the name.
    if (verb == "CREATE" || verb == "ALTER" || verb == "DROP") {
        Token token = skip_modifiers(lexer, lexer.next(), {"TEMP", "TEMPORARY", "UNLOGGED", "GLOBAL", "LOCAL"});
        if (!token.is_keyword("TABLE")) return std::nullopt;
        token = lexer.next();
        if (token.is_keyword("IF")) {
            token = lexer.next();
            if (token.is_keyword("NOT")) token = lexer.next();
            if (!token.is_keyword("EXISTS")) return std::nullopt;
            token = lexer.next();
        }
        return read_table_name(lexer, skip_modifiers(lexer, token, {"ONLY"}));
    }
    return std::nullopt;
}

// Each clause must be a name, optional column list, AS, optional NOT and MATERIALIZED, and a
// parenthesised body; a comma starts the next clause, and any other shape gives nullopt.
std::optional<Classification> skip_with_clauses(Lexer& lexer) {
    Token token = lexer.next();
    if (token.is_keyword("RECURSIVE")) token = lexer.next();
    for (;;) {
        if (token.kind != Kind::word && token.kind != Kind::quoted) return std::nullopt;
        token = lexer.next();
        if (token.kind == Kind::left_paren) {
            if (!lexer.skip_group()) return std::nullopt;
            token = lexer.next();
        }
        if (!token.is_keyword("AS")) return std::nullopt;
        token = lexer.next();
        if (token.is_keyword("NOT")) token = lexer.next();
        if (token.is_keyword("MATERIALIZED")) token = lexer.next();
        if (token.kind != Kind::left_paren || !lexer.skip_group()) return std::nullopt;
        token = lexer.next();
        if (token.kind != Kind::comma) break;
        token = lexer.next();
    }
    // Here token is the first token after the last clause body, which must be the main statement's
    // verb.
    if (!is_verb_word(token)) return std::nullopt;
    std::string operation = str::ascii::upper(token.word);
    auto collection = target_table(operation, lexer);
    return Classification{std::move(operation), std::move(collection)};
}

}  // namespace

std::optional<Classification> classify(std::string_view sql) {
    Lexer lexer(sql);
    Token token = lexer.next();
    while (token.kind == Kind::left_paren) token = lexer.next();
    // Empty text, or text holding only comments, lexes straight to end and gives no
    // classification.
    if (!is_verb_word(token)) return std::nullopt;
    std::string operation = str::ascii::upper(token.word);
    if (operation == "WITH") {
        if (auto with = skip_with_clauses(lexer)) return with;
        // A WITH whose clauses couldn't be walked is still reported as WITH, with no table.
        return Classification{"WITH", std::nullopt};
    }
    auto collection = target_table(operation, lexer);
    return Classification{std::move(operation), std::move(collection)};
}

}  // namespace halvern::db::query
