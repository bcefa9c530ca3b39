/*
 * Helpers shared by request building and answer parsing. They percent-encode query names and
 * values, leaving only unreserved characters as they are, and parse Last-Modified dates in several
 * layouts into time points.
 */
#include <halvern/storage/halvern_cloud/request_parts.hpp>

#include <halvern/str/percent.hpp>

#include <date/date.h>

#include <array>
#include <sstream>

namespace halvern::storage::halvern_cloud {

std::string encode_query_part(std::string_view text) {
    return str::percent::encode(text, str::percent::kUnreserved);
}

std::string query_pair(std::string_view name, std::string_view value) {
    return encode_query_part(name) + "=" + encode_query_part(value);
}

std::optional<std::chrono::system_clock::time_point> last_modified(std::string_view header) {
    std::string text(header);
    // The obsolete zone names of RFC 2822 that the servers send, as numeric offsets.
    for (std::string_view zone : {" GMT", " UT", " UTC", " Z"}) {
        // The length check stops a header made only of a zone name from being rewritten. Only the
        // first matching suffix is replaced.
        if (text.size() > zone.size() && text.ends_with(zone)) {
            text.replace(text.size() - zone.size(), zone.size(), " +0000");
            break;
        }
    }
    static constexpr std::array<const char*, 4> kFormats = {"%a, %d %b %Y %H:%M:%S %z", "%d %b %Y %H:%M:%S %z",
                                                            "%a, %d %b %Y %H:%M %z", "%d %b %Y %H:%M %z"};
    for (const char* format : kFormats) {
        std::istringstream in(text);
        date::sys_seconds parsed;
        in >> date::parse(format, parsed);
        // A format counts only when it consumes the whole text. For example, anything trailing
        // after the zone makes every format fail and the result is none.
        if (!in.fail() && (in.peek() == std::char_traits<char>::eof())) return std::chrono::system_clock::time_point(parsed);
    }
    return std::nullopt;
}

}  // namespace halvern::storage::halvern_cloud
