/*
 * Turns request input into JSON trees. A urlencoded body or query is split on '&' into decoded
 * name and value pairs. Each name is split into bracket segments by parse_key, and tree_of builds
 * nested objects and arrays from those segments. A JSON body is parsed instead, and its leaf
 * values are counted against the same field limit. Both readers can report which names set a value
 * twice, through RepeatedFields.
 */
#include <halvern/http/input.hpp>
#include <halvern/http/repeated_fields.hpp>

#include "http/utf8_lossy.hpp"

#include <halvern/json/parse.hpp>
#include <halvern/json/parse_repeated.hpp>
#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace halvern::http::input {

namespace {

// The first segment and 64 bracket groups.
constexpr std::size_t kMaxSegments = 65;

int hex_value(char c) noexcept {
    if (str::ascii::is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A '+' decodes to a space, as form encoding writes it. A '%' without two hex digits after
        // it is kept as it stands.
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    // The bytes decoded from '%' escapes can form any sequence, so the result goes through
    // detail::utf8_lossy before it is returned.
    return detail::utf8_lossy(std::move(out));
}

}  // namespace

// "a[b][]" gives {"a", "b", ""}. A name with no '[' is one segment, and "[x]" gives an empty first
// segment.
std::optional<Segments> parse_key(std::string_view name) {
    auto open = name.find('[');
    if (open == std::string_view::npos) return Segments{std::string(name)};
    Segments segments;
    segments.emplace_back(name.substr(0, open));
    std::string_view rest = name.substr(open);
    // Parsing stops at the first byte that opens no group, so "a[b]x[c]" gives {"a", "b"}, and an
    // unclosed "a[b" gives {"a"}.
    while (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) break;
        // The check runs before each group is added, so a name with a 65th bracket group gives
        // none rather than a cut-down path.
        if (segments.size() >= kMaxSegments) return std::nullopt;
        segments.emplace_back(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
    }
    return segments;
}

// Gives none once a piece beyond `max_pairs` is met. Names and values are decoded only after
// splitting, so an encoded '&' or '=' never splits a piece.
std::optional<std::vector<Pair>> url_decoded_pairs(std::string_view text, std::size_t max_pairs) {
    std::vector<Pair> pairs;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Empty pieces, as in "a=1&&b=2", are skipped and do not count toward the limit.
        if (piece.empty()) continue;
        if (pairs.size() == max_pairs) return std::nullopt;
        auto eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        // A piece with no '=' gets an empty value.
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(form_decode(name), form_decode(value));
    }
    return pairs;
}

std::vector<Pair> query_pairs(std::string_view query) {
    // With the limit at the largest size, the reader can never give none, so the dereference
    // always has a value.
    return std::move(*url_decoded_pairs(query, static_cast<std::size_t>(-1)));
}

namespace {

// `insert_text`, telling whether a named last segment already held a value, which `value` replaced.
bool place_text(json::Value& node, std::span<const std::string> segments, std::string value) {
    json::Value* current = &node;
    for (;;) {
        const std::string& segment = segments.front();
        bool last = segments.size() == 1;
        if (segment.empty()) {
            // An empty segment means "append". A value that is not an array yet, whether text or
            // an object, is replaced by an empty array.
            if (!current->is_array()) *current = json::Array();
            json::Array& array = current->as_array();
            if (last) {
                array.emplace_back(std::move(value));
                return false;
            }
            // A further segment after "[]" always starts a new object, so "a[][x]=1&a[][x]=2"
            // makes two elements instead of merging into one.
            current = &array.emplace_back(json::Object());
        } else {
            if (!current->is_object()) *current = json::Object();
            json::Object& object = current->as_object();
            if (last) {
                json::Value& slot = object[segment];
                // Form values are texts and the containers they make, never null.
                bool replaced = !slot.is_null();
                slot = json::Value(std::move(value));
                return replaced;
            }
            current = &object[segment];
        }
        segments = segments.subspan(1);
    }
}

// Top-level members keep the order in which their names first appear. Values for a name seen
// before are merged into the same member.
json::Object tree_of(std::vector<Pair> pairs, RepeatedFields* repeated) {
    // The top level is found through an index of its names, which are views of the pairs' own:
    // looking each field up in the object would make a form of a thousand fields quadratic.
    std::vector<json::Member> members;
    std::unordered_map<std::string_view, std::size_t> index;
    for (auto& [name, value] : pairs) {
        auto segments = parse_key(name);
        // A name whose path is too deep, or whose first segment is empty, is dropped silently.
        if (!segments || segments->front().empty()) continue;
        std::string& first = segments->front();
        // The index key is a view into the pair's own name, which stays alive in `pairs` for the
        // whole loop. `first` is moved into the member, so it could not serve as the key.
        auto [at, added] = index.try_emplace(std::string_view(name).substr(0, first.size()), members.size());
        if (added) members.push_back(json::Member{std::move(first), json::Value()});
        json::Value& node = members[at->second].value;
        auto rest = std::span<const std::string>(*segments).subspan(1);
        // A plain name seen before, such as the second "a" in "a=1&a=2", replaces whatever the
        // member held, even an array built by "a[]".
        bool replaced = !added && rest.empty();
        if (rest.empty()) node = json::Value(std::move(value));
        else replaced = place_text(node, rest, std::move(value));
        // Only a name seen before replaces a value, so its segments are still whole here.
        if (replaced && repeated != nullptr) repeated->paths.push_back(std::move(*segments));
    }
    return json::Object(std::move(members));
}

}  // namespace

void insert_text(json::Value& node, std::span<const std::string> segments, std::string value) {
    place_text(node, segments, std::move(value));
}

json::Object form_tree(std::vector<Pair> pairs) { return tree_of(std::move(pairs), nullptr); }

json::Object form_tree(std::vector<Pair> pairs, RepeatedFields& repeated) { return tree_of(std::move(pairs), &repeated); }

error::Error too_many_fields(std::uint64_t limit) {
    return error::Error::with_status(413, "The POST data is too large.")
        .context(fmt::format("the form has more than {} fields (`SERVER_MAX_INPUT_VARS`)", limit));
}

Result<json::Object> parse_form(std::string_view body, std::uint64_t max_fields, RepeatedFields& repeated) {
    // The limit is clamped to SIZE_MAX where size_t is narrower than 64 bits. Too many pieces give
    // 413 before any tree is built.
    auto pairs = url_decoded_pairs(body, static_cast<std::size_t>(std::min<std::uint64_t>(max_fields, SIZE_MAX)));
    if (!pairs) return std::unexpected(too_many_fields(max_fields));
    return form_tree(std::move(*pairs), repeated);
}

Result<json::Object> parse_form(std::string_view body, std::uint64_t max_fields) {
    RepeatedFields ignored;
    return parse_form(body, max_fields, ignored);
}

error::Error invalid_json(std::string_view message) {
    return error::Error::with_status(400, fmt::format("Invalid JSON body: {}", message));
}

namespace {

// Whether `root` holds more than `limit` fields as a form counts them: every value that holds no
// others (a scalar, an empty array or object) is one. Stops at the first field past the limit.
bool has_more_fields_than(const json::Value& root, std::uint64_t limit) {
    // Only leaves are counted. {"a":[1,2],"b":{}} has three fields: 1, 2 and the empty object.
    std::uint64_t fields = 0;
    std::vector<const json::Value*> pending{&root};
    while (!pending.empty()) {
        const json::Value* value = pending.back();
        pending.pop_back();
        std::size_t before = pending.size();
        if (const json::Array* array = value->if_array()) {
            for (const json::Value& item : *array) pending.push_back(&item);
        } else if (const json::Object* object = value->if_object()) {
            for (const json::Member& member : *object) pending.push_back(&member.value);
        }
        // A value that pushed nothing, because it is a scalar or an empty container, is a leaf.
        if (pending.size() == before && ++fields > limit) return true;
    }
    return false;
}

// A JSON body's reading as the input tree, its fields counted against `max_fields`.
Result<json::Object> body_object(json::Expected<json::Value> value, std::uint64_t max_fields) {
    if (!value) return std::unexpected(invalid_json(value.error().message()));
    json::Object* object = value->if_object();
    // A valid JSON body that is not an object, such as an array or a number, reads as an empty
    // tree and not as an error.
    if (object == nullptr) return json::Object();
    if (has_more_fields_than(*value, max_fields)) {
        return std::unexpected(error::Error::with_status(413, "The POST data is too large.")
                                   .context(fmt::format("the JSON body has more than {} fields (`SERVER_MAX_INPUT_VARS`)", max_fields)));
    }
    return std::move(*object);
}

}  // namespace

Result<json::Object> parse_json(std::string_view body, std::uint64_t max_fields) {
    // An empty body is an empty tree and never reaches the parser, which would refuse it.
    if (body.empty()) return json::Object();
    return body_object(json::parse(body), max_fields);
}

Result<json::Object> parse_json(std::string_view body, std::uint64_t max_fields, RepeatedFields& repeated) {
    if (body.empty()) return json::Object();
    // The repeated-name paths come from the parser itself, since a JSON object can carry a key
    // twice.
    return body_object(json::parse_noting_repeated(body, repeated.paths), max_fields);
}

}  // namespace halvern::http::input
