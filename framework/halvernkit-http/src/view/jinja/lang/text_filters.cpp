// The filters and helpers that work on text.
#include "bounds.hpp"
#include "filter_support.hpp"
#include "ops.hpp"

#include <halvern/str/case.hpp>
#include <halvern/str/utf8.hpp>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace halvern::view::jinja::lang::detail {

// Uppercases ASCII letters in one pass while checking whether every byte is below 0x80. Only when
// a non-ASCII byte turns up is that work dropped and the original text converted again through ICU
// with the root locale, so the result does not depend on the process locale.
std::string upper_text(std::string_view text) {
    std::string out(text);
    bool ascii = true;
    for (char& c : out) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (ascii) return out;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    out.clear();
    unicode.toUTF8String(out);
    return out;
}

// Uses the same ASCII fast path as upper_text, but checks before copying. Any non-ASCII byte hands
// the whole text to str::case_::lower.
std::string lower_text(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    return str::case_::lower(text);
}

// Splits UTF-8 text into one view per code point, as str::utf8::code_points decodes it. The views
// point into `text`, so the caller must keep that storage alive while using them.
std::vector<std::string_view> code_points(std::string_view text) {
    std::vector<std::string_view> points;
    for (const str::utf8::CodePoint c : str::utf8::code_points(text)) points.push_back(text.substr(c.offset, c.length));
    return points;
}

// Builds the result with the input's markup-safe flag, so a filter applied to safe text returns
// safe text.
Value same_safety(const Value& source, std::string text) {
    return source.is_safe() ? Value::safe_string(std::move(text)) : Value::string(std::move(text));
}

// The error for an undefined filter input, with the filter's name in the message.
std::unexpected<Error> undefined_input(std::string_view filter) {
    return fail(ErrorKind::undefined, fmt::format("an undefined value can't be passed to the `{}` filter", filter));
}

// Succeeds for anything but undefined. It is for filters that read the value themselves rather
// than through filter_text.
Expected<void> defined(const Value& value, std::string_view filter) {
    if (value.is_undefined()) return undefined_input(filter);
    return {};
}

// The value's text, for the text filters.
Expected<std::string> filter_text(const Value& value, std::string_view filter) {
    if (value.is_undefined()) return undefined_input(filter);
    return value.to_string();
}

// Like filter_text, but for filters over items: undefined is refused first, and any other failure
// comes from Value::iterate.
Expected<ValueList> filter_items(const Value& value, std::string_view filter) {
    if (value.is_undefined()) return undefined_input(filter);
    return value.iterate();
}

namespace {

// The number of code points of UTF-8 text: every byte that doesn't continue a sequence starts one.
std::size_t count_points(std::string_view text) {
    // Eight bytes at a time: a continuation byte has its top bit set and the next one clear.
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::size_t continuations = 0;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        // One bit per continuation byte at the byte's bottom, summed by the multiplication.
        std::uint64_t marks = (word & ~(word << 1) & kHigh) >> 7;
        // For the bytes 'h', 0xC3, 0xA9, 'l', 'l', 'o', 'a', 'b', only 0xA9 is marked, so the
        // product's top byte is 1, and eight bytes give seven code points. At most eight marks are
        // summed, so the top byte can't overflow.
        continuations += static_cast<std::size_t>((marks * 0x0101010101010101ULL) >> 56);
    }
    // Bytes left over after the last full word are tested one at a time with the same 10xxxxxx
    // check.
    for (; at < text.size(); ++at) continuations += (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 ? 1 : 0;
    return text.size() - continuations;
}

// Whether every byte is ASCII, eight bytes at a time.
bool is_ascii(std::string_view text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        // A set top bit in any of the eight bytes makes the masked word nonzero, so one test
        // covers the whole word.
        if ((word & 0x8080808080808080ULL) != 0) return false;
    }
    for (; at < text.size(); ++at) {
        if (static_cast<unsigned char>(text[at]) >= 0x80) return false;
    }
    return true;
}

// Whether the text has more than `limit` code points.
bool longer_than(std::string_view text, std::size_t limit) {
    // Every code point takes at least one byte, so text of at most `limit` bytes can't exceed
    // `limit` code points.
    if (text.size() <= limit) return false;
    if (text.size() / 4 > limit) return true;  // no code point takes more than four bytes
    if (is_ascii(text.substr(0, limit + 1))) return true;  // that many bytes are that many code points
    // Only mixed text reaches the full count. For limit 4 and "héllo wo" (9 bytes): 9/4 is 2, the
    // first five bytes hold a non-ASCII byte, and counting gives 8 code points, so the answer is
    // true.
    return count_points(text) > limit;
}

// The byte length of the first `count` code points.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    // When the first `count` bytes are ASCII they are `count` code points, unless the next byte
    // continues a sequence. If the text is shorter than `count`, head is the whole text.
    std::string_view head = text.substr(0, count);
    if (is_ascii(head)) {
        if (count >= text.size() || (static_cast<unsigned char>(text[count]) & 0xC0) != 0x80) return head.size();
    }
    std::size_t at = 0;
    // The loop stops on the lead byte of code point number `count`, counting from zero, so `at` is
    // that point's byte offset, or the text size when the text runs out first. For "héllo" and
    // count 2 it stops at byte 3, which keeps "hé".
    for (std::size_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return at;
}

}  // namespace

// Reads length (default 255), killwords, end and leeway (default 5), and finish(4) rejects further
// arguments. Text of at most length plus leeway code points comes back unchanged. Longer text
// keeps length minus the ending's code points, cuts back to the last space unless killwords is
// set, and gets the ending appended.
Expected<Value> truncate_filter(State&, const Value& value, Args& args) {
    auto length_read = args.integer(0, "length", 255);
    if (!length_read) return std::unexpected(std::move(length_read).error());
    auto length = std::move(*length_read);
    bool killwords = args.flag(1, "killwords", false);
    auto end_read = args.optional_string(2, "end");
    if (!end_read) return std::unexpected(std::move(end_read).error());
    auto end = std::move(*end_read);
    auto leeway_read = args.integer(3, "leeway", 5);
    if (!leeway_read) return std::unexpected(std::move(leeway_read).error());
    auto leeway = std::move(*leeway_read);
    if (auto done = args.finish(4); !done) return std::unexpected(std::move(done).error());
    if (value.is_undefined()) return undefined_input("truncate");
    std::string_view ending = end ? *end : std::string_view("...");
    std::int64_t end_length = end ? static_cast<std::int64_t>(count_points(ending)) : 3;
    // The length must leave room for the ending: with the default "..." any length below 3 is
    // refused.
    if (length < end_length) return fail(ErrorKind::bad_argument, fmt::format("expected length >= {}, got {}", end_length, length));
    if (leeway < 0) return fail(ErrorKind::bad_argument, fmt::format("expected leeway >= 0, got {}", leeway));
    // A string value is viewed in place, and only other kinds are rendered into `owned`, which
    // then backs `text`.
    std::string owned = value.is_string() ? std::string() : value.to_string();
    std::string_view text = value.is_string() ? std::string_view(*value.as_string()) : std::string_view(owned);
    // Both are at least zero, so their sum can't overflow unsigned 64 bits.
    if (!longer_than(text, static_cast<std::size_t>(length) + static_cast<std::size_t>(leeway))) return value.is_string() ? value : Value::string(owned);
    // With length 10, leeway 0 and "hello world foo" (15 code points), the first 7 code points
    // "hello w" are kept. That is cut to "hello" at the space, giving "hello...".
    std::string_view kept = text.substr(0, prefix_bytes(text, static_cast<std::size_t>(length - end_length)));
    if (!killwords) {
        // When the kept part has no space, it stays whole.
        if (std::size_t space = kept.rfind(' '); space != std::string_view::npos) kept = kept.substr(0, space);
    }
    std::string out;
    out.reserve(kept.size() + ending.size());
    out += kept;
    out += ending;
    return same_safety(value, std::move(out));
}

// The indent is four spaces when `width` is absent, a string as given, or an integer count of
// spaces with negatives taken as zero. Any other kind is refused. The first line is indented only
// when `first` is set, and empty lines only when `blank` is set.
Expected<Value> indent_filter(State&, const Value& value, Args& args) {
    const Value* width = args.get(0, "width");
    bool first = args.flag(1, "first", false);
    bool blank = args.flag(2, "blank", false);
    if (auto done = args.finish(3); !done) return std::unexpected(std::move(done).error());
    auto text_read = filter_text(value, "indent");
    if (!text_read) return std::unexpected(std::move(text_read).error());
    auto text = std::move(*text_read);
    std::string indention;
    if (width == nullptr) {
        indention = "    ";
    } else if (width->is_string()) {
        indention = *width->as_string();
    } else if (std::optional<std::int64_t> count = width->as_int()) {
        // The count is checked against the text size bound before the padding is allocated.
        if (!text_fits(static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0)))) return too_large("`indent`");
        indention = std::string(static_cast<std::size_t>(std::max<std::int64_t>(*count, 0)), ' ');
    } else {
        return fail(ErrorKind::bad_argument, "`width` of `indent` is a number or a string");
    }
    // Python's splitlines on the text with a newline added, as Jinja2 does it.
    text += '\n';
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only '\n' splits lines, and no piece includes its newline. For "a\nb" the pieces are "a" and
    // "b". For "a\n" they are "a" and "", so joining brings the trailing newline back.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    // This is an upper bound on the output, every line indented plus the text with its added
    // newline, and it is checked before anything is built.
    if (!text_fits(std::uint64_t{lines.size()} * indention.size() + text.size())) return too_large("`indent`");
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        if ((i > 0 || first) && (blank || !lines[i].empty())) out += indention;
        out += lines[i];
    }
    return same_safety(value, std::move(out));
}

Expected<Value> center_filter(State&, const Value& value, Args& args) {
    auto width_read = args.integer(0, "width", 80);
    if (!width_read) return std::unexpected(std::move(width_read).error());
    auto width = std::move(*width_read);
    if (auto done = args.finish(1); !done) return std::unexpected(std::move(done).error());
    auto text_read = filter_text(value, "center");
    if (!text_read) return std::unexpected(std::move(text_read).error());
    auto text = std::move(*text_read);
    // Width is measured in code points, not bytes. Text already at least `width` wide comes back
    // as it is.
    std::int64_t margin = width - static_cast<std::int64_t>(code_points(text).size());
    if (margin <= 0) return same_safety(value, std::move(text));
    if (!text_fits(static_cast<std::uint64_t>(margin) + text.size())) return too_large("`center`");
    // The odd spare space goes left only when both margin and width are odd. Width 7 and "abcd"
    // give margin 3, left 2 and right 1. Width 6 and "abc" give margin 3, left 1 and right 2.
    std::int64_t left = margin / 2 + (margin & width & 1);
    return same_safety(value, std::string(static_cast<std::size_t>(left), ' ') + text +
                                  std::string(static_cast<std::size_t>(margin - left), ' '));
}

namespace {

// A word boundary is a single byte among the hyphen, ASCII whitespace and the opening brackets. A
// multi-byte code point never counts.
bool is_separator(std::string_view point) {
    return point.size() == 1 && std::string_view("- \t\n\r\f\v({[<").find(point[0]) != std::string_view::npos;
}

}  // namespace

// The first code point and each one after a separator are uppercased, and every other one
// lowercased, a code point at a time. So "hello-WORLD (x)" becomes "Hello-World (X)". An
// apostrophe is not a separator, so "it's" becomes "It's".
Expected<Value> title_filter(State&, const Value& value, Args& args) {
    if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
    auto text_read = filter_text(value, "title");
    if (!text_read) return std::unexpected(std::move(text_read).error());
    auto text = std::move(*text_read);
    std::string out;
    bool word_start = true;
    for (std::string_view point : code_points(text)) {
        if (is_separator(point)) {
            out += point;
            word_start = true;
            continue;
        }
        out += word_start ? upper_text(point) : lower_text(point);
        word_start = false;
    }
    return same_safety(value, std::move(out));
}

// Uppercases the first code point and lowercases the rest; empty text gives empty output.
Expected<Value> capitalize_filter(State&, const Value& value, Args& args) {
    if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
    auto text_read = filter_text(value, "capitalize");
    if (!text_read) return std::unexpected(std::move(text_read).error());
    auto text = std::move(*text_read);
    std::vector<std::string_view> points = code_points(text);
    std::string out;
    for (std::size_t i = 0; i < points.size(); ++i) out += i == 0 ? upper_text(points[i]) : lower_text(points[i]);
    return same_safety(value, std::move(out));
}

namespace {

// Decodes named references from the table and decimal or hex numeric ones. A reference needs a ';'
// within ten bytes of its '&'. Anything not decoded leaves the '&' in place, and scanning resumes
// at the next byte.
std::string unescape_entities(std::string_view text) {
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}, {"copy", "\xC2\xA9"}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        std::size_t semi = text.find(';', i);
        if (semi == std::string_view::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        std::string_view entity = text.substr(i + 1, semi - i - 1);
        std::optional<std::string> replacement;
        if (entity.size() > 1 && entity[0] == '#') {
            bool hex = entity[1] == 'x' || entity[1] == 'X';
            std::string_view digits = entity.substr(hex ? 2 : 1);
            std::uint32_t point = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), point, hex ? 16 : 10);
            // The digits must run right up to the ';' and stay within U+10FFFF. "&#65;" and
            // "&#x41;" both give "A", while "&#;", "&#12a;" and numbers too large for 32 bits are
            // left as written.
            if (ec == std::errc() && end == digits.data() + digits.size() && point <= 0x10FFFF && !digits.empty()) {
                icu::UnicodeString unicode(static_cast<UChar32>(point));
                std::string encoded;
                unicode.toUTF8String(encoded);
                replacement = encoded;
            }
        } else {
            for (const auto& [name, text_value] : kNamed) {
                if (entity == name) replacement = std::string(text_value);
            }
        }
        if (!replacement) {
            out += '&';
            continue;
        }
        out += *replacement;
        // Scanning resumes after the ';', so decoded output is never decoded again: "&amp;lt;"
        // becomes "&lt;", not "<".
        i = semi;
    }
    return out;
}

}  // namespace

// Removes comments and tags, collapses whitespace, then decodes references. The result is a plain
// string, not marked safe.
Expected<Value> striptags_filter(State&, const Value& value, Args& args) {
    if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
    auto text_read = filter_text(value, "striptags");
    if (!text_read) return std::unexpected(std::move(text_read).error());
    auto text = std::move(*text_read);
    auto remove = [&](std::string_view open, std::string_view close) {
        while (true) {
            std::size_t start = text.find(open);
            if (start == std::string::npos) return;
            std::size_t end = text.find(close, start);
            if (end == std::string::npos) return;
            text.erase(start, end + close.size() - start);
        }
    };
    // Comments go first, so a '>' inside one, as in "<!-- a > b -->", doesn't end the removal
    // early. A '<' with no later '>' ends that pass and leaves the rest of the text.
    remove("<!--", "-->");
    remove("<", ">");
    std::string collapsed;
    std::size_t at = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    // Each whitespace run becomes one space, and leading and trailing runs are dropped: "<p>Hi
    // &amp;\n you</p>" gives "Hi & you".
    while (at < text.size()) {
        while (at < text.size() && blank(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !blank(text[end])) ++end;
        if (end > at) {
            if (!collapsed.empty()) collapsed += ' ';
            collapsed += text.substr(at, end - at);
        }
        at = end;
    }
    return Value::string(unescape_entities(collapsed));
}

// Counts runs of code points that are '_' or alphanumeric to ICU's u_isalnum. "it's a_b" has three
// words: "it", "s" and "a_b".
Expected<Value> wordcount_filter(State&, const Value& value, Args& args) {
    if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
    auto text_read = filter_text(value, "wordcount");
    if (!text_read) return std::unexpected(std::move(text_read).error());
    auto text = std::move(*text_read);
    std::int64_t count = 0;
    bool in_word = false;
    for (const str::utf8::CodePoint c : str::utf8::code_points(text)) {
        bool word = c.value == U'_' || u_isalnum(static_cast<UChar32>(c.value));
        if (word && !in_word) ++count;
        in_word = word;
    }
    return Value::integer(count);
}

// Replaces at most `count` occurrences when count is zero or more, and all of them when it is
// negative, which is the default.
Expected<Value> replace_filter(State& state, const Value& value, Args& args) {
    auto old_value_read = args.required(0, "old");
    if (!old_value_read) return std::unexpected(std::move(old_value_read).error());
    auto old_value = std::move(*old_value_read);
    auto new_value_read = args.required(1, "new");
    if (!new_value_read) return std::unexpected(std::move(new_value_read).error());
    auto new_value = std::move(*new_value_read);
    auto count_read = args.integer(2, "count", -1);
    if (!count_read) return std::unexpected(std::move(count_read).error());
    auto count = std::move(*count_read);
    if (auto done = args.finish(3); !done) return std::unexpected(std::move(done).error());
    if (auto done = defined(value, "replace"); !done) return std::unexpected(std::move(done).error());
    // Markup mode needs HTML auto-escaping and a safe text or argument. In that mode the result is
    // a safe string, otherwise a plain one.
    bool markup = state.auto_escape() == AutoEscape::html && (value.is_safe() || old_value->is_safe() || new_value->is_safe());
    // Markup is searched as written: `old` is escaped only to match text that was escaped here. What
    // goes in is escaped unless it is safe.
    std::string text = markup ? escaped_text(value) : value.to_string();
    std::string from = markup && !value.is_safe() ? escaped_text(*old_value) : old_value->to_string();
    std::string to = markup ? escaped_text(*new_value) : new_value->to_string();
    std::string out;
    std::size_t start = 0;
    std::int64_t done = 0;
    if (from.empty()) {
        // Python inserts the replacement between every character and at both ends.
        std::vector<std::string_view> points = code_points(text);
        // The loop runs once more than there are code points, for the slot after the last. "ab"
        // with "-" gives "-a-b-", and with count 2 gives "-a-b".
        for (std::size_t i = 0; i <= points.size(); ++i) {
            if (count < 0 || done < count) {
                out += to;
                ++done;
            }
            if (i < points.size()) out += points[i];
            if (!text_fits(out.size())) return too_large("`replace`");
        }
    } else {
        // Searching resumes after each replaced occurrence, so matches never overlap and inserted
        // text is never searched again. The size bound is checked as the output grows.
        for (std::size_t at = text.find(from); at != std::string::npos && (count < 0 || done < count); at = text.find(from, start)) {
            out += text.substr(start, at - start);
            out += to;
            if (!text_fits(out.size())) return too_large("`replace`");
            start = at + from.size();
            ++done;
        }
        out += text.substr(start);
    }
    return markup ? Value::safe_string(std::move(out)) : Value::string(std::move(out));
}

// Safe values pass through untouched and none becomes an empty safe string. Anything else is
// escaped and marked safe.
Expected<Value> escape_filter(State&, const Value& value, Args& args) {
    if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
    if (auto done = defined(value, "escape"); !done) return std::unexpected(std::move(done).error());
    if (value.is_safe()) return value;
    if (value.is_none()) return Value::safe_string("");
    return Value::safe_string(escaped_text(value));
}

}  // namespace halvern::view::jinja::lang::detail
