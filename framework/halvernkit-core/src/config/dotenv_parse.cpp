// The `.env` line format: logical lines are cut out of the text, each is read as an assignment,
// and the value of an assignment is decoded (quotes, escapes, references).
#include <halvern/config/dotenv.hpp>

#include <halvern/str/ascii.hpp>
#include <halvern/str/utf8.hpp>

#include "config/unicode.hpp"

#include <map>

namespace halvern::config::dotenv {
namespace {

using str::utf8::CodePoint;

// complete means the text so far can end a line; white_space means the last character was an
// unquoted blank, where a `#` starts a comment; escape, weak and strong track a pending backslash,
// an open double quote and an open single quote, each with its escaped form.
enum class LineState { complete, white_space, escape, weak, weak_escape, strong, strong_escape };

// Where a logical line ends; quotes and backslashes get their meaning only in the decoder.
LineState next_state(LineState state, char32_t c) {
    switch (state) {
    case LineState::complete:
    case LineState::white_space:
        if (c == '\\') return LineState::escape;
        if (c == '"') return LineState::weak;
        if (c == '\'') return LineState::strong;
        // From white_space every character goes back to complete, so the state only marks a single
        // unquoted blank other than a line break just before.
        if (state == LineState::complete && c != '\n' && c != '\r' && unicode::is_white_space(c))
            return LineState::white_space;
        return LineState::complete;
    case LineState::escape: return LineState::complete;
    case LineState::weak:
        if (c == '\\') return LineState::weak_escape;
        return c == '"' ? LineState::complete : LineState::weak;
    case LineState::weak_escape: return LineState::weak;
    case LineState::strong:
        if (c == '\\') return LineState::strong_escape;
        return c == '\'' ? LineState::complete : LineState::strong;
    case LineState::strong_escape: return LineState::strong;
    }
    return state;
}

// Holds the text, the pairs found so far and a name memory for references; run() alternates
// between cutting a logical line and assigning it, and stops at the first rejection.
class Parser {
public:
    Parser(std::string_view text, const ProcessLookup& process) : text_(text), process_(process) {}

    std::expected<env::Pairs, Rejection> run() {
        std::size_t pos = 0;
        while (pos < text_.size()) {
            auto line = next_logical_line(pos);
            if (!line) return std::unexpected(std::move(line).error());
            if (*line) {
                if (auto assigned = assign(**line, line_start_); !assigned)
                    return std::unexpected(std::move(assigned).error());
            }
        }
        return std::move(pairs_);
    }

private:
    // Cuts the logical line that starts at `pos` and moves `pos` past it. None: a comment line.
    std::expected<std::optional<std::string_view>, Rejection> next_logical_line(std::size_t& pos) {
        const std::size_t start = pos;
        line_start_ = start;
        LineState state = LineState::complete;
        while (true) {
            if (pos >= text_.size()) {
                // A last line without a line break may end on trailing white space or on a
                // backslash; both are as complete as they would be before a line break.
                if (state == LineState::white_space || state == LineState::escape)
                    return text_.substr(start, pos - start);
                // Any other state here is an open quote, so the whole unterminated logical line is
                // rejected from its start.
                return std::unexpected(Rejection{std::string(text_.substr(start, pos - start)), start});
            }
            const auto feed = text_.find('\n', pos);
            const std::size_t physical_end = feed == std::string_view::npos ? text_.size() : feed + 1;
            // The check looks at the start of the logical line, so it can fire only on the first
            // physical line; a line whose first non-blank character is `#` is skipped whole.
            if (unicode::trim_start(text_.substr(start, physical_end - start)).starts_with('#')) {
                pos = physical_end;
                return std::nullopt;
            }
            for (std::size_t at = pos; at < physical_end;) {
                const CodePoint c = str::utf8::decode(text_, at);
                // An unquoted `#` right after a blank cuts the line there, and the rest of the
                // physical line is skipped as a comment.
                if ((state == LineState::white_space) && c.value == '#') {
                    pos = physical_end;
                    return text_.substr(start, at - start);
                }
                state = next_state(state, c.value);
                at += c.length;
            }
            pos = physical_end;
            // Only a physical line that ends outside quotes ends the logical line, so an open
            // quote carries a value across line breaks.
            if (state == LineState::complete) {
                std::string_view line = text_.substr(start, pos - start);
                if (line.ends_with('\n')) {
                    line.remove_suffix(1);
                    if (line.ends_with('\r')) line.remove_suffix(1);
                }
                return line;
            }
        }
    }

    static std::size_t skip_white_space(std::string_view line, std::size_t at) {
        // trim_start returns a suffix of its input, so the size difference is the index of the
        // first non-blank character at or after at.
        return line.size() - unicode::trim_start(line.substr(at)).size();
    }

    static std::optional<std::size_t> read_key(std::string_view line, std::size_t at) {
        // A key starts with an ASCII letter or `_` and continues with letters, digits, `_` or `.`;
        // in `A.b_1=x` the key ends at the `=`.
        if (at >= line.size() || !(str::ascii::is_letter(line[at]) || line[at] == '_')) return std::nullopt;
        std::size_t end = at + 1;
        while (end < line.size() && (str::ascii::is_alphanumeric(line[end]) || line[end] == '_' || line[end] == '.'))
            ++end;
        return end;
    }

    std::expected<void, Rejection> assign(std::string_view raw, std::size_t offset) {
        const auto reject_line = [&] { return std::unexpected(Rejection{std::string(raw), offset}); };
        const std::string_view line = unicode::trim_end(raw);
        std::size_t at = skip_white_space(line, 0);
        if (at == line.size() || line[at] == '#') return {};
        auto key_end = read_key(line, at);
        if (!key_end) return reject_line();
        std::string key(line.substr(at, *key_end - at));
        at = skip_white_space(line, *key_end);
        // `export` followed by another key is a prefix, while `export=1` assigns a key named
        // export.
        if (key == "export" && (at == line.size() || line[at] != '=')) {
            const std::size_t second = at;
            key_end = read_key(line, second);
            if (!key_end) return reject_line();
            key.assign(line.substr(second, *key_end - second));
            at = skip_white_space(line, *key_end);
        }
        if (at == line.size() || line[at] != '=') return reject_line();
        at = skip_white_space(line, at + 1);
        // An empty value, or one that is only a comment, becomes an empty string and is remembered
        // as unset, so a later reference to it expands to nothing unless the process lookup knows
        // the name.
        if (at == line.size() || line[at] == '#') {
            memory_.insert_or_assign(key, std::nullopt);
            pairs_.emplace_back(std::move(key), std::string());
            return {};
        }
        const std::string_view value_text = line.substr(at);
        auto value = decode_value(value_text);
        // The offset points at the value itself, so describe_line_error finds the right line even
        // when the same value text appears earlier.
        if (!value) return std::unexpected(Rejection{std::string(value_text), offset + at});
        // Duplicate keys all stay in pairs_ in order, while memory_ keeps only the latest value
        // for references.
        memory_.insert_or_assign(key, *value);
        pairs_.emplace_back(std::move(key), std::move(*value));
        return {};
    }

    std::string substitute(const std::string& name) const {
        if (name.empty()) return {};
        // The process lookup wins over earlier lines of the file, and a name found in neither
        // expands to an empty string.
        if (process_) {
            if (auto value = process_(name)) return *value;
        }
        const auto it = memory_.find(name);
        return it != memory_.end() && it->second ? *it->second : std::string();
    }

    // None: the value is refused.
    std::optional<std::string> decode_value(std::string_view text) const;

    std::string_view text_;
    const ProcessLookup& process_;
    std::size_t line_start_ = 0;
    std::map<std::string, std::optional<std::string>, std::less<>> memory_;
    env::Pairs pairs_;
};

// Walks the value one code point at a time. Single quotes copy text literally, double quotes allow
// backslash escapes, an unquoted blank ends the value except for a trailing `#` comment, and
// `$NAME` or `${NAME}` is replaced through substitute().
std::optional<std::string> Parser::decode_value(std::string_view text) const {
    enum class Reference { none, bare, braced };
    std::string out;
    bool single = false, double_quoted = false, escaped = false, expecting_end = false;
    Reference reference = Reference::none;
    std::string name;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint cp = str::utf8::decode(text, at);
        const std::string_view bytes = text.substr(at, cp.length);
        const char32_t c = cp.value;
        at += cp.length;
        if (expecting_end) {
            // After an unquoted blank only more blanks or a `#` comment may follow, so `a b` is
            // refused.
            if (c == ' ' || c == '\t') continue;
            if (c == '#') break;
            return std::nullopt;
        }
        if (escaped) {
            escaped = false;
            // Only a backslash, either quote, `$`, a space or `n` may follow a backslash; any
            // other escape, `\t` for example, refuses the value.
            if (c == '\\' || c == '\'' || c == '"' || c == '$' || c == ' ') out += bytes;
            else if (c == 'n') out += '\n';
            else return std::nullopt;
            continue;
        }
        if (single) {
            if (c == '\'') single = false;
            else out += bytes;
            continue;
        }
        if (reference != Reference::none) {
            // A bare name runs while characters are alphanumeric, and the first other character
            // ends it.
            if (unicode::is_alphanumeric(c)) {
                name += bytes;
                continue;
            }
            // A braced name takes every character up to `}`, so `${A-B}` looks up `A-B`.
            if (reference == Reference::braced) {
                if (c == '}') {
                    out += substitute(name);
                    reference = Reference::none;
                } else {
                    name += bytes;
                }
                continue;
            }
            // `{` opens a braced name only directly after `$`; in `$A{` the bare name A ends at
            // the brace, which is then kept as text.
            if (c == '{' && name.empty()) {
                reference = Reference::braced;
                continue;
            }
            out += substitute(std::exchange(name, {}));
            if (c == '$') continue;  // a new bare reference begins
            // The character that ends a bare reference keeps its own meaning, so that `"$A"`
            // closes its quote and `$A\ x` escapes its space.
            reference = Reference::none;
        }
        if (c == '$') {
            reference = Reference::bare;
            name.clear();
        } else if (double_quoted) {
            if (c == '"') double_quoted = false;
            else if (c == '\\') escaped = true;
            else out += bytes;
        } else if (c == '\'') {
            single = true;
        } else if (c == '"') {
            double_quoted = true;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == ' ' || c == '\t') {
            expecting_end = true;
        } else {
            out += bytes;
        }
    }
    // An unclosed `${`, single quote or double quote refuses the whole value, while a bare name
    // running to the end is still substituted below.
    if (reference == Reference::braced || single || double_quoted) return std::nullopt;
    if (reference == Reference::bare) out += substitute(name);
    // A trailing backslash (escaped still set) is dropped.
    return out;
}

}  // namespace

std::expected<env::Pairs, Rejection> parse_lines(std::string_view text, const ProcessLookup& process) {
    return Parser(text, process).run();
}

}  // namespace halvern::config::dotenv
