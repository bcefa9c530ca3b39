#pragma once

#include <halvern/json/error.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vite {

/// One member of the manifest: a built file, the style sheets it needs and the keys of the chunks
/// it imports statically.
struct Chunk {
    std::string file;
    std::vector<std::string> css;
    std::vector<std::string> imports;
    std::string integrity;

    friend bool operator==(const Chunk&, const Chunk&) = default;
};

/// A loaded manifest. Copies share the maps.
struct Manifest {
    using Chunks = std::map<std::string, Chunk, std::less<>>;
    using IntegrityIndex = std::map<std::string, std::string, std::less<>>;

    /// The FNV-1a 64-bit hash of the file's bytes as 16 lowercase hex digits.
    std::string version;
    std::shared_ptr<const Chunks> chunks;
    /// `file` to `integrity` for the chunks that carry one; the key sorting last wins a shared file.
    std::shared_ptr<const IntegrityIndex> integrity;
    std::filesystem::file_time_type modified;

    /// The chunk under `key`, or nullptr.
    const Chunk* find(std::string_view key) const;
    /// The integrity of `file`, or nullptr.
    const std::string* integrity_of(std::string_view file) const;
};

/// Reads a manifest's text: an object of keys to chunks, each chunk an object (`file` required,
/// `css`, `imports`, `integrity` optional, other members ignored) or an array of those four in
/// order. A later top-level key replaces an earlier one; a chunk member given twice, a `null`
/// member or a chunk without `file` is refused.
[[nodiscard]] std::expected<Manifest, halvern::json::Error> parse_manifest(std::string_view bytes);

/// The 64-bit FNV-1a hash of `bytes`, as 16 lowercase hexadecimal digits.
[[nodiscard]] std::string fnv1a_hex(std::string_view bytes);

}  // namespace vite
