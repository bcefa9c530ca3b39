/*
 * Low-level writers shared by head rendering: an escaped attribute writer, a JSON escaper for
 * inline script bodies, and a merge of server-rendered and client-rendered head lines.
 */
#include <halvern/head/text.hpp>

#include <halvern/head/render.hpp>
#include <halvern/html/escape.hpp>

namespace halvern::head {

void write_attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    html::escape_into(value, out);
    out += '"';
}

void escape_json_for_script(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
}

// All server lines come first, followed by the rendered lines that `merge_tags` does not find
// already covered; lines are joined with '\n' and there is no trailing newline.
std::string merge_ssr_head(std::span<const std::string> server, std::span<const std::string> rendered) {
    std::string out;
    bool first = true;
    auto append = [&](std::string_view line) {
        if (!first) out += '\n';
        out += line;
        first = false;
    };
    for (const std::string& line : server) append(line);
    for (const std::string& line : render::merge_tags(server, rendered)) append(line);
    return out;
}

}  // namespace halvern::head
