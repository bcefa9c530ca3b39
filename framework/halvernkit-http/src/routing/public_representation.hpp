#pragma once

#include <halvern/http/request.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Which bytes answer a request for a file of the public directory, and the headers they go out
// with: the validators, the cache lifetime, the content coding. The body is read elsewhere.
namespace halvern::routing::dispatch::detail {

/// What of the request decides the answer, copied so the blocking pool can read it.
struct PublicConditions {
    std::optional<std::string> accept_encoding;
    std::vector<std::string> if_none_match;
    std::optional<std::string> if_modified_since;
    /// A range is asked for: ranges are served from the file itself, never from a compressed copy.
    bool ranged = false;

    [[nodiscard]] static PublicConditions of(const http::request::Request& request);
};

/// The answer chosen for a public file.
struct PublicRepresentation {
    /// The file whose bytes go out: the file itself or its ".br" or ".gz" sibling.
    std::filesystem::path path;
    /// The name of the file asked for, which gives the content type.
    std::string name;
    /// ETag, Last-Modified, and Cache-Control, Content-Encoding and Vary where they apply.
    std::vector<std::pair<std::string, std::string>> headers;
    /// The client's copy is current: the answer is a 304 with the headers and no body.
    bool not_modified = false;
};

/// The representation of `relative` (already checked to stay inside `dir`) under `dir`, a
/// directory giving its index.html; none unless that is a regular file. Reads file metadata and,
/// for files under build/, the bundler's manifest: blocking.
[[nodiscard]] std::optional<PublicRepresentation> represent_public(const std::filesystem::path& dir,
                                                                   const std::string& relative,
                                                                   const PublicConditions& conditions);

}  // namespace halvern::routing::dispatch::detail
