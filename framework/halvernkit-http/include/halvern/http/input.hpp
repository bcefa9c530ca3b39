#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/validation/decoded.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Building a request's input tree from form fields, and the dotted paths that read it.
namespace halvern::http::input {

// The framework's JSON values. Spelled out because `halvern::http::json` (the JSON responses) is
// the nearer `json` wherever its header came first, which made this header's meaning depend on
// the order of includes.
namespace json = halvern::json;

/// A field name split into segments: "post[tags][]" gives "post", "tags", "".
using Segments = std::vector<std::string>;

/// The segments of a field name: the text before the first "[", then the text inside each
/// following "[...]" group, stopping at the first text that is not such a group. None when the
/// name has more than 64 bracket groups. A name without "[" is one segment, dots included.
[[nodiscard]] std::optional<Segments> parse_key(std::string_view name);

/// One decoded form field, name and value in order of arrival.
using Pair = std::pair<std::string, std::string>;

/// The name/value pairs of a URL-encoded text ("&" between pairs, "=" between name and value,
/// "+" a space, percent escapes as bytes, invalid UTF-8 replaced by U+FFFD), at most `max_pairs`
/// of them: none when there are more.
[[nodiscard]] std::optional<std::vector<Pair>> url_decoded_pairs(std::string_view text, std::size_t max_pairs);

/// The URL-decoded pairs of a URI's query, in order.
[[nodiscard]] std::vector<Pair> query_pairs(std::string_view query);

/// The input tree of the pairs, placed in order by `insert_text`: names that `parse_key` rejects
/// or whose first segment is empty are skipped, and the last value for a name wins.
[[nodiscard]] json::Object form_tree(std::vector<Pair> pairs);

/// Places the text `value` at `segments` (not empty) under `node`: an empty segment appends to a
/// list, a named one sets a key; a value of the wrong shape on the way is replaced.
void insert_text(json::Value& node, std::span<const std::string> segments, std::string value);

/// A URL-encoded form body as the input tree; more than `max_fields` pairs (`SERVER_MAX_INPUT_VARS`)
/// fail with `too_many_fields`.
[[nodiscard]] Result<json::Object> parse_form(std::string_view body, std::uint64_t max_fields);

/// The 413 rejection of a form with more than `limit` fields.
[[nodiscard]] error::Error too_many_fields(std::uint64_t limit);

/// The 400 answer to a JSON body the reader refused: "Invalid JSON body: {}".
[[nodiscard]] error::Error invalid_json(std::string_view message);

/// A JSON body as the input tree: empty for an empty body or a root that is not an object;
/// `invalid_json` for text that is not JSON (128 containers may nest). An object with more than
/// `max_fields` fields as a form counts them (values that hold no others: scalars, empty arrays
/// and objects) fails with the 413 of `too_many_fields`.
[[nodiscard]] Result<json::Object> parse_json(std::string_view body, std::uint64_t max_fields);

/// The paths of uploaded files that found no place in the input, each a list of segments.
using Conflicts = std::vector<Segments>;

/// Records `path` once.
void note_conflict(Conflicts& conflicts, Segments path);

/// Places an uploaded file at `segments` of `map`. A file never replaces a value that is already
/// there: where it can't go, its path is recorded in `conflicts` and the file is dropped.
void place_file(validation::decoded::DecodedMap& map, const Segments& segments, validation::decoded::File file,
                Conflicts& conflicts);

/// An input transform: edits the input's JSON form in place. Shared between requests; must not
/// wait and must be thread-safe to call.
using Transform = std::shared_ptr<const std::function<void(json::Object&)>>;

/// The transforms a request applies to its input, in the order they were added; a request
/// extension that copies share.
struct Transforms {
    std::vector<Transform> list;
};

/// Runs `transform` on the JSON form of `map` (its files left out) and merges the result back,
/// keeping every file where it was.
void apply_transform(validation::decoded::DecodedMap& map, const Transform& transform);
/// Merges `object` into `map`: present names are merged in place, names the object no longer has
/// keep only their files, new names go last.
void merge_object(validation::decoded::DecodedMap& map, json::Object object);
/// Merges `value` into `target`, keeping its files.
void merge_value(validation::decoded::Decoded& target, json::Value value);

/// The value at a dotted key ("items.1.name") of an object root: keys in objects, decimal
/// indexes in arrays; none when anything on the way is missing.
[[nodiscard]] const json::Value* json_get_path(const json::Value& root, std::string_view key) noexcept;
/// The value at `segments` below `root` with `json_get_path`'s rules.
[[nodiscard]] json::Value* json_navigate(json::Value& root, std::span<const std::string_view> segments) noexcept;
/// Removes the value at a dotted key: an object member is removed, an array element becomes null.
void json_remove_path(json::Value& root, std::string_view key);
void json_remove_segments(json::Value& root, std::span<const std::string_view> segments);

/// `text` split at ".".
[[nodiscard]] std::vector<std::string_view> split_dotted(std::string_view text);

}  // namespace halvern::http::input
