#include "http/server/wire_response.hpp"

#include <halvern/http/has_body.hpp>

#include <boost/beast/http/status.hpp>
#include <boost/container/small_vector.hpp>

#include <array>
#include <charconv>
#include <cstring>
#include <cstdint>

namespace halvern::http::server {

namespace {

std::string_view trimmed(std::string_view value) noexcept {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
}

struct Line {
    std::string_view name;
    std::string_view value;
};
using Lines = boost::container::small_vector<Line, 24>;

// Adds a line after the last one of the same name, or at the end (names are lowercase).
void add(Lines& lines, Line line) {
    for (std::size_t i = lines.size(); i > 0; --i) {
        if (lines[i - 1].name == line.name) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), line);
            return;
        }
    }
    lines.push_back(line);
}

// What Beast's table of reason phrases answers for a status it has no name for.
constexpr std::string_view kUnnamed = "<unknown-status>";

// "HTTP/1.1 200 ": the version and the status, both of one and three digits, and a space each.
constexpr std::size_t kStartLine = 13;

std::array<char, kStartLine> start_line(unsigned version, std::uint16_t status) noexcept {
    return {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.', static_cast<char>('0' + version % 10),
            ' ', static_cast<char>('0' + status / 100), static_cast<char>('0' + status / 10 % 10),
            static_cast<char>('0' + status % 10), ' '};
}

char* put(char* out, std::string_view text) noexcept {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* put_line_end(char* out) noexcept {
    out[0] = '\r';
    out[1] = '\n';
    return out + 2;
}

}  // namespace

WireResponse wire_response(response::Response& response, unsigned version, bool keep_alive, std::string_view date,
                           bool streamed) {
    std::uint16_t status = response.status() > 999 ? 500 : response.status();
    const headers::HeaderMap& headers = response.headers();
    Lines lines;
    bool framed = false;
    bool dated = false;
    for (const auto& entry : headers) {
        // Compared as views: the length is looked at before any byte, and no literal is measured.
        std::string_view name = entry.name;
        if (name == "connection" || name == "transfer-encoding") continue;
        framed = framed || name == "content-length";
        dated = dated || name == "date";
        add(lines, Line{name, trimmed(entry.value)});
    }
    if (!dated) lines.push_back(Line{"Date", date});
    if (version < 11 && keep_alive) lines.push_back(Line{"Connection", "keep-alive"});
    if (version >= 11 && !keep_alive) lines.push_back(Line{"Connection", "close"});

    WireResponse wire;
    bool bodied = http::has_body(status);
    if (bodied) wire.body = response.take_body();
    char length[24];
    std::size_t length_size = 0;
    if (bodied && !framed && !streamed) {
        length_size = static_cast<std::size_t>(std::to_chars(length, length + sizeof length, wire.body.size()).ptr - length);
        lines.push_back(Line{"Content-Length", std::string_view(length, length_size)});
    }

    std::string_view reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    // A status without a name has an empty reason phrase, not the table's placeholder (cut to
    // nothing in place: the copy below takes no null pointer, even for no bytes).
    if (reason == kUnnamed) reason = reason.substr(0, 0);
    std::size_t size = kStartLine + reason.size() + 2 + 2;
    for (const Line& line : lines) size += line.name.size() + line.value.size() + 4;
    std::array<char, kStartLine> start = start_line(version, status);
    // Written in place once sized: nothing is filled first only to be overwritten.
    wire.head.resize_and_overwrite(size, [&](char* out, std::size_t) {
        out = put(out, std::string_view(start.data(), start.size()));
        out = put(out, reason);
        out = put_line_end(out);
        for (const Line& line : lines) {
            out = put(out, line.name);
            *out++ = ':';
            *out++ = ' ';
            out = put(out, line.value);
            out = put_line_end(out);
        }
        put_line_end(out);
        return size;
    });
    return wire;
}

}  // namespace halvern::http::server
