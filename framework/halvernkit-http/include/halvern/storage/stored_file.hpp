#pragma once

#include <halvern/http/body.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What reads of a disk give: a stored file's facts and its bytes as a stream of chunks.
namespace halvern::storage {

/// A body read chunk by chunk: each read gives the next chunk, an empty view at the end, or the
/// failure that ends it.
using ByteStream = std::unique_ptr<http::body::Stream>;

/// A stored file's facts; `size` is always the whole file's.
struct StoredMetadata {
    std::optional<std::string> media_type;
    std::uint64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> last_modified;
};

/// A stored file being read.
struct StoredFile {
    StoredMetadata metadata;
    ByteStream body;
};

/// A stream over bytes in memory, in chunks of at most 64 KiB.
[[nodiscard]] ByteStream bytes_stream(std::string bytes);
/// A stream that has ended.
[[nodiscard]] ByteStream empty_stream();

}  // namespace halvern::storage

namespace halvern::storage::web {

/// What a Range header value asks of a file of a given size.
struct ByteRange {
    enum class Kind { whole, partial, unsatisfiable };
    Kind kind = Kind::whole;
    std::uint64_t start = 0;
    std::uint64_t length = 0;  ///< at least 1 for `partial`

    [[nodiscard]] static ByteRange whole() { return {}; }
    [[nodiscard]] static ByteRange partial(std::uint64_t start, std::uint64_t length) {
        return {Kind::partial, start, length};
    }
    [[nodiscard]] static ByteRange unsatisfiable() { return {Kind::unsatisfiable, 0, 0}; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

/// One "bytes=" range of `value` against `size`, read exactly (case-sensitive, no blanks): another
/// unit, several ranges or no "-" is `whole`; a number that doesn't parse, a range past the end
/// and any range of an empty file are `unsatisfiable`.
[[nodiscard]] ByteRange parse_range(std::string_view value, std::uint64_t size);

}  // namespace halvern::storage::web
