/*
 * Parses a Vite manifest, which is a JSON map from entry key to chunk; each chunk is either an
 * object with named members or an array holding them in kMembers order. parse_manifest parses once
 * with repeated keys folded, then parses again strictly to catch a chunk's repeated member. It
 * reads each chunk through read_chunk and read_member, then builds an index from a chunk's file to
 * its non-empty integrity. The version is the FNV-1a hash of the raw bytes, so any byte change
 * gives a new version.
 */
#include <vite/manifest.hpp>

#include <halvern/json/parse.hpp>
#include <halvern/json/value.hpp>

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace vite {

namespace {

using JsonError = halvern::json::Error;
using halvern::json::Value;

// Member names in positional order: an array chunk's element i and the object member kMembers[i]
// fill the same field through read_member.
constexpr std::array<std::string_view, 4> kMembers{"file", "css", "imports", "integrity"};

std::expected<std::string, JsonError> read_string(const Value& value) {
    if (const std::string* text = value.if_string()) return *text;
    return std::unexpected(JsonError::invalid_type(value, "a string"));
}

// Element errors carry their index, so a bad second item is reported at element 1.
std::expected<std::vector<std::string>, JsonError> read_strings(const Value& value) {
    const halvern::json::Array* items = value.if_array();
    if (items == nullptr) return std::unexpected(JsonError::invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        auto text = read_string((*items)[i]);
        if (!text) return std::unexpected(std::move(text.error()).in_element(i));
        out.push_back(std::move(*text));
    }
    return out;
}

// Member `index` of a chunk (file, css, imports, integrity) read into `chunk`.
std::expected<void, JsonError> read_member(Chunk& chunk, std::size_t index, const Value& value) {
    // Indexes 0 and 3 are single strings (file, integrity), and 1 and 2 are string lists (css,
    // imports); both callers keep index below kMembers.size().
    if (index == 0 || index == 3) {
        auto text = read_string(value);
        if (!text) return std::unexpected(std::move(text.error()));
        (index == 0 ? chunk.file : chunk.integrity) = std::move(*text);
        return {};
    }
    auto list = read_strings(value);
    if (!list) return std::unexpected(std::move(list.error()));
    (index == 1 ? chunk.css : chunk.imports) = std::move(*list);
    return {};
}

std::expected<Chunk, JsonError> read_chunk(const Value& value) {
    Chunk chunk;
    // An array may be shorter than four: ["assets/v.js",["assets/v.css"]] fills only file and css
    // and leaves imports and integrity empty. A non-empty array always has element 0, so no
    // separate file check is made here.
    if (const halvern::json::Array* items = value.if_array()) {
        if (items->empty()) return std::unexpected(JsonError::invalid_length(0, "struct Chunk with 4 elements"));
        if (items->size() > kMembers.size()) {
            return std::unexpected(JsonError::invalid_length(items->size(), "struct Chunk with 4 elements"));
        }
        for (std::size_t i = 0; i < items->size(); ++i) {
            auto read = read_member(chunk, i, (*items)[i]);
            if (!read) return std::unexpected(std::move(read.error()).in_element(i));
        }
        return chunk;
    }
    const halvern::json::Object* members = value.if_object();
    if (members == nullptr) return std::unexpected(JsonError::invalid_type(value, "struct Chunk"));
    bool has_file = false;
    // Members are looked up by name, so unknown keys such as src or isEntry are ignored and their
    // order in the text doesn't matter.
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        const Value* member = members->find(kMembers[i]);
        if (member == nullptr) continue;
        auto read = read_member(chunk, i, *member);
        if (!read) return std::unexpected(std::move(read.error()).in_member(kMembers[i]));
        // Only index 0 can set has_file, and only after its read succeeds.
        has_file = has_file || i == 0;
    }
    if (!has_file) return std::unexpected(JsonError::missing_field("file"));
    return chunk;
}

// The reader folds repeated keys, which the top level allows and a chunk doesn't: a strict read
// that fails on one of a chunk's own member names is a chunk's repeated member.
std::optional<JsonError> repeated_chunk_member(std::string_view bytes) {
    // A strict reparse of the whole text, which succeeds only when no key repeats anywhere. Its
    // failure is kept only when the message names one of kMembers exactly; any other repeat still
    // passes.
    auto strict = halvern::json::parse(bytes, {.repeated_keys = halvern::json::RepeatedKeys::reject});
    if (strict) return std::nullopt;
    for (std::string_view name : kMembers) {
        if (strict.error().message() == fmt::format("duplicate field `{}`", name)) return strict.error();
    }
    return std::nullopt;
}

}  // namespace

const Chunk* Manifest::find(std::string_view key) const {
    auto found = chunks->find(key);
    return found == chunks->end() ? nullptr : &found->second;
}

const std::string* Manifest::integrity_of(std::string_view file) const {
    auto found = integrity->find(file);
    return found == integrity->end() ? nullptr : &found->second;
}

std::expected<Manifest, halvern::json::Error> parse_manifest(std::string_view bytes) {
    // The strict check runs only after this folding parse succeeds, so syntax errors are always
    // reported by this parse.
    auto document = halvern::json::parse(bytes);
    if (!document) return std::unexpected(std::move(document.error()));
    if (auto repeated = repeated_chunk_member(bytes)) return std::unexpected(std::move(*repeated));
    const halvern::json::Object* top = document->if_object();
    if (top == nullptr) return std::unexpected(JsonError::invalid_type(*document, "a map"));
    auto chunks = std::make_shared<Manifest::Chunks>();
    // A top-level key repeated in the text arrives here once, with the later value. A chunk error
    // is prefixed with its key, as in "a: missing field `file`".
    for (const auto& member : *top) {
        auto chunk = read_chunk(member.value);
        if (!chunk) return std::unexpected(std::move(chunk.error()).in_member(member.key));
        chunks->insert_or_assign(member.key, std::move(*chunk));
    }
    auto integrity = std::make_shared<Manifest::IntegrityIndex>();
    // Chunks with an empty integrity are left out; when two chunks share a file, the one visited
    // last in the chunk map's order wins.
    for (const auto& [key, chunk] : *chunks) {
        if (!chunk.integrity.empty()) integrity->insert_or_assign(chunk.file, chunk.integrity);
    }
    Manifest manifest;
    manifest.version = fnv1a_hex(bytes);
    manifest.chunks = std::move(chunks);
    manifest.integrity = std::move(integrity);
    return manifest;
}

// Each byte is xored in before the multiply, and the result is printed as 16 zero-padded lowercase
// hex digits, so empty input prints the start value itself.
std::string fnv1a_hex(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return fmt::format("{:016x}", hash);
}

}  // namespace vite
