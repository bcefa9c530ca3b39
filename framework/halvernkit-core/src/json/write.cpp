/*
 * Serialises a Value to compact JSON with no whitespace and appends the text to a caller's string.
 * write_value dispatches on kind and recurses through arrays and objects. Strings pass through
 * write_string, which uses a 256-entry table to copy plain runs in bulk, escape quotes,
 * backslashes and control bytes, and check multi-byte UTF-8. Object members come out in their
 * stored order.
 */
#include <halvern/json/write.hpp>

#include <halvern/str/utf8.hpp>

#include <array>
#include <cstdint>

namespace halvern::json {

namespace {

// For each byte: 0 when it is copied as it is, 'x' when it starts a multi-byte sequence (or is no
// UTF-8 at all), else the letter of its escape ('u' for \u00XX).
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    // Bytes from 0x80 upward are checked as UTF-8 sequences rather than escaped.
    for (int c = 0x80; c < 0x100; ++c) table[c] = 'x';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

void write_escape(std::string& out, unsigned char c) {
    char letter = kEscapes[c];
    if (letter != 'u') {
        const char escape[2] = {'\\', letter};
        out.append(escape, 2);
        return;
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escape, 6);
}

void write_value(std::string& out, const Value& value);

void write_array(std::string& out, const Array& array) {
    out.push_back('[');
    bool first = true;
    for (const Value& element : array) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, element);
    }
    out.push_back(']');
}

void write_object(std::string& out, const Object& object) {
    out.push_back('{');
    bool first = true;
    for (const Member& member : object) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, member.key);
        out.push_back(':');
        write_value(out, member.value);
    }
    out.push_back('}');
}

void write_value(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Kind::null:
            out.append("null", 4);
            return;
        case Kind::boolean:
            if (*value.if_bool()) {
                out.append("true", 4);
            } else {
                out.append("false", 5);
            }
            return;
        case Kind::number:
            // Numbers are written from the Number's own text as it is.
            out.append(value.if_number()->text());
            return;
        case Kind::string:
            write_string(out, *value.if_string());
            return;
        case Kind::array:
            write_array(out, *value.if_array());
            return;
        case Kind::object:
            write_object(out, *value.if_object());
            return;
    }
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
    out.push_back('"');
    // `run` marks the first byte not yet copied. Plain bytes are only stepped over; each escape or
    // replacement first flushes the pending run.
    const char* run = text.data();
    const char* end = run + text.size();
    for (const char* p = run; p != end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (kEscapes[c] == 0) [[likely]] continue;
        if (kEscapes[c] == 'x') {
            auto at = static_cast<std::size_t>(p - text.data());
            str::utf8::CodePoint code_point = str::utf8::decode(text, at);
            if (code_point.well_formed) {
                // Skips the whole well-formed sequence; it advances by length-1 because the loop
                // adds one more.
                p += code_point.length - 1;
                continue;
            }
            // Text that is not UTF-8 would make the document unreadable: each byte that starts no
            // well-formed sequence becomes U+FFFD, as the framework decodes such text elsewhere.
            out.append(run, static_cast<std::size_t>(p - run));
            // Only this byte is replaced, and scanning resumes at the next one, so a later byte
            // can still start a well-formed sequence.
            out.append("\xEF\xBF\xBD", 3);
            run = p + 1;
            continue;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        write_escape(out, c);
        run = p + 1;
    }
    // Flushes the last run, which is the whole text when nothing needed escaping.
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

void write_to(std::string& out, const Value& value) { write_value(out, value); }

std::string write(const Value& value) {
    std::string out;
    // Only an initial reservation; the string grows as needed.
    out.reserve(256);
    write_value(out, value);
    return out;
}

}  // namespace halvern::json
