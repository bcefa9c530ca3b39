/*
 * Chooses what to send for a public file and the headers that go with it, without reading its
 * bytes. PublicConditions::of copies the request's Accept-Encoding, visible If-None-Match values
 * and If-Modified-Since, and notes whether a Range header is present. represent_public resolves a
 * directory to its index.html and picks a .br or .gz sibling the client accepts. From size, write
 * time and coding it builds an entity tag, decides on a 304, and lists the etag, last-modified,
 * cache-control, content-encoding and vary headers.
 */
#include "routing/public_representation.hpp"

#include "http/http_date.hpp"

#include <halvern/http/headers.hpp>

#include <vite/vite.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

namespace halvern::routing::dispatch::detail {

namespace {

// Sent only for files the bundler's manifest names.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

// What the tag and Last-Modified are built from; written keeps the file clock's full resolution,
// while modified_at floors it.
struct FileFacts {
    std::uint64_t size = 0;
    std::filesystem::file_time_type written;
};

// status follows symlinks, so a link to a regular file counts. An error from any of the three
// calls gives nullopt rather than partial facts.
std::optional<FileFacts> regular_file_facts(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
    auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    auto written = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return FileFacts{size, written};
}

// Last-Modified holds whole seconds, so the time is floored: 12:00:05.9 becomes 12:00:05. The
// If-Modified-Since comparison uses this same floored value.
std::chrono::sys_seconds modified_at(const FileFacts& facts) {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(facts.written));
}

// Size and modification time (to the tick), and the coding: another copy of the file, or the same
// bytes compressed, never share a tag.
std::string public_entity_tag(const FileFacts& facts, std::string_view coding) {
    // Example: size 1024 with coding "br" gives "400-<ticks in hex>-br" in quotes. The ticks count
    // from the file clock's epoch and are only compared for equality.
    auto ticks = static_cast<std::uint64_t>(facts.written.time_since_epoch().count());
    if (coding.empty()) return fmt::format("\"{:x}-{:x}\"", facts.size, ticks);
    return fmt::format("\"{:x}-{:x}-{}\"", facts.size, ticks, coding);
}

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Calls `each` with every comma-separated element of `list`, trimmed, empty ones skipped.
template <typename Each>
void for_each_element(std::string_view list, Each&& each) {
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(',', start);
        // When end is npos, substr takes the rest of the list; "gzip, ,br" yields "gzip" and "br",
        // with the empty middle element skipped.
        std::string_view element = trim_spaces(list.substr(start, end == std::string_view::npos ? end : end - start));
        if (!element.empty()) each(element);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// Whether a coding's parameters accept it: no weight, or a weight above zero. A weight that isn't
// a number between 0 and 1 refuses it.
bool weight_accepts(std::string_view parameters) {
    // Only the first q parameter decides, and other parameters are skipped. "q=0.5" is accepted;
    // "q=0" and "q=0.000" are refused. "q=1.5" is refused because a leading 1 allows only zero
    // digits. "q=0.0001" is refused because its fraction has more than four characters.
    while (!parameters.empty()) {
        auto semicolon = parameters.find(';');
        std::string_view parameter = trim_spaces(parameters.substr(0, semicolon));
        parameters = semicolon == std::string_view::npos ? std::string_view{} : parameters.substr(semicolon + 1);
        if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') continue;
        std::string_view weight = trim_spaces(parameter.substr(2));
        if (weight.empty() || (weight[0] != '0' && weight[0] != '1')) return false;
        std::string_view fraction = weight.substr(1);
        if (!fraction.empty() && (fraction[0] != '.' || fraction.size() > 4)) return false;
        if (!fraction.empty()) fraction.remove_prefix(1);
        bool zero = weight[0] == '0';
        for (char digit : fraction) {
            if (digit < '0' || digit > '9' || (weight[0] == '1' && digit != '0')) return false;
            zero = zero && digit == '0';
        }
        return !zero;
    }
    return true;
}

// "*" matches any tag, and a W/ prefix is dropped, so weak and strong forms compare alike.
bool tag_matches(const std::vector<std::string>& if_none_match, std::string_view tag) {
    bool matched = false;
    for (const std::string& value : if_none_match) {
        for_each_element(value, [&](std::string_view entry) {
            if (entry.starts_with("W/")) entry.remove_prefix(2);
            matched = matched || entry == "*" || entry == tag;
        });
    }
    return matched;
}

// What the bundler's manifest names (its chunks' files and style sheets) carries a hash of its
// content in its name, so a copy never goes stale.
bool named_by_manifest(const std::filesystem::path& dir, std::string_view relative) {
    // Builds a Vite for the directory on each call and compares the path under its build directory
    // with each chunk's file and css entries. No manifest, or no chunks, means no immutable
    // header.
    vite::Vite vite = vite::Vite::make(dir);
    std::string prefix = vite.build_dir() + "/";
    if (!relative.starts_with(prefix)) return false;
    std::string_view file = relative.substr(prefix.size());
    auto manifest = vite.manifest();
    if (!manifest || !manifest->chunks) return false;
    for (const auto& [key, chunk] : *manifest->chunks) {
        if (chunk.file == file) return true;
        for (const std::string& sheet : chunk.css) {
            if (sheet == file) return true;
        }
    }
    return false;
}

struct Coding {
    std::string_view name;
    std::string_view suffix;
};

// The order is the preference: br is tried before gzip both in accepted_codings and in
// represent_public.
constexpr std::array<Coding, 2> kCodings{{{"br", ".br"}, {"gzip", ".gz"}}};

// The codings of an Accept-Encoding value that can be sent, best first: "br" before "gzip", each
// only when accepted with a weight above zero, by name or by "*".
std::vector<std::string> accepted_codings(std::string_view accept_encoding) {
    // An empty optional means the coding wasn't named, so "*" decides for it. A named entry wins
    // over "*" in any order: "*;q=0, gzip" allows gzip only, and a later mention of the same name
    // overwrites an earlier one.
    std::array<std::optional<bool>, kCodings.size()> named;
    std::optional<bool> any;
    for_each_element(accept_encoding, [&](std::string_view element) {
        auto semicolon = element.find(';');
        std::string name = lower_ascii(trim_spaces(element.substr(0, semicolon)));
        bool accepts = weight_accepts(semicolon == std::string_view::npos ? std::string_view{} : element.substr(semicolon + 1));
        if (name == "x-gzip") name = "gzip";
        if (name == "*") any = accepts;
        for (std::size_t i = 0; i < kCodings.size(); ++i) {
            if (name == kCodings[i].name) named[i] = accepts;
        }
    });
    std::vector<std::string> codings;
    for (std::size_t i = 0; i < kCodings.size(); ++i) {
        if (named[i].value_or(any.value_or(false))) codings.emplace_back(kCodings[i].name);
    }
    return codings;
}

}  // namespace

PublicConditions PublicConditions::of(const http::request::Request& request) {
    const http::headers::HeaderMap& headers = request.headers();
    PublicConditions conditions;
    if (auto accept = http::headers::text(headers, "accept-encoding")) conditions.accept_encoding = std::string(*accept);
    // Values holding characters outside visible text are dropped, so they can never match a tag.
    for (std::string_view value : headers.get_all("if-none-match")) {
        if (http::headers::is_visible_text(value)) conditions.if_none_match.emplace_back(value);
    }
    if (auto since = http::headers::text(headers, "if-modified-since")) conditions.if_modified_since = std::string(*since);
    // Only the presence of Range matters: a ranged request gets no accepted codings, so the plain
    // file is chosen.
    conditions.ranged = headers.contains("range");
    return conditions;
}

std::optional<PublicRepresentation> represent_public(const std::filesystem::path& dir, const std::string& relative,
                                                     const PublicConditions& conditions) {
    std::error_code error;
    std::filesystem::path path = dir / relative;
    // A directory is served by its index.html. The error is ignored, so a failed check treats the
    // path as a file and leaves regular_file_facts to decide.
    if (std::filesystem::is_directory(path, error)) path /= "index.html";
    std::optional<FileFacts> identity = regular_file_facts(path);
    if (!identity) return std::nullopt;

    // name keeps the requested file's name even after path moves to a compressed copy.
    PublicRepresentation chosen{path, path.filename().string(), {}, false};
    FileFacts facts = *identity;
    std::string_view coding;
    // The copies are the front-end build's, written with the file (whose name carries a hash of
    // its content): a copy is taken to hold the file's bytes. Copying a folder doesn't keep the
    // order of modification times, so they can't tell a stale copy.
    bool has_copy = false;
    std::vector<std::string> accepted;
    // With no Accept-Encoding, or with a Range, no coding is wanted, but the copies are still
    // looked for so that Vary can be set.
    if (conditions.accept_encoding && !conditions.ranged) accepted = accepted_codings(*conditions.accept_encoding);
    for (const Coding& candidate : kCodings) {
        std::filesystem::path copy = path;
        copy += candidate.suffix;
        auto copy_facts = regular_file_facts(copy);
        if (!copy_facts) continue;
        has_copy = true;
        // The first accepted copy in kCodings order wins; later copies only set has_copy.
        bool wanted = std::find(accepted.begin(), accepted.end(), candidate.name) != accepted.end();
        if (wanted && coding.empty()) {
            coding = candidate.name;
            chosen.path = std::move(copy);
            facts = *copy_facts;
        }
    }

    // When a coding was chosen, the tag and times come from that copy's facts; otherwise they come
    // from the file's.
    std::string tag = public_entity_tag(facts, coding);
    std::chrono::sys_seconds modified = modified_at(facts);
    // If-None-Match, when present, decides alone and If-Modified-Since is ignored. An unparsable
    // date gives no 304. Example: modified at 12:00:05 with since 12:00:05 gives a 304.
    if (!conditions.if_none_match.empty()) {
        chosen.not_modified = tag_matches(conditions.if_none_match, tag);
    } else if (conditions.if_modified_since) {
        auto since = http::detail::parse_http_date(*conditions.if_modified_since);
        chosen.not_modified = since && modified <= *since;
    }
    chosen.headers.emplace_back("etag", std::move(tag));
    chosen.headers.emplace_back("last-modified", http::detail::format_http_date(modified));
    if (named_by_manifest(dir, relative)) chosen.headers.emplace_back("cache-control", std::string(kImmutable));
    if (!coding.empty()) chosen.headers.emplace_back("content-encoding", std::string(coding));
    // Vary is sent whenever any compressed copy exists, even when the plain file was chosen,
    // because another Accept-Encoding would pick another body.
    if (has_copy) chosen.headers.emplace_back("vary", "Accept-Encoding");
    return chosen;
}

}  // namespace halvern::routing::dispatch::detail
