#pragma once

#include <halvern/config/filesystems.hpp>
#include <halvern/error/error.hpp>
#include <halvern/http/headers.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/storage/stored_file.hpp>
#include <halvern/task/task.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Stored files on the web: local disks served and written under their URL mounts, publicly or
// through signed links, and stored-file answers with safe headers and byte ranges.
namespace halvern::storage {
class Disk;
}

namespace halvern::storage::web {

/// An answer that serves one stored file; a handler returns `into_response()` and the error
/// boundary serves it for the request.
struct StoredFileResponse {
    std::string path;  ///< normalised
    std::string file_name;
    std::optional<std::string> content_type;  ///< over the stored media type
    std::shared_ptr<const Disk> disk;
    bool attachment = false;

    /// Inline, named after the path's last segment (`make`, since `new` is a keyword); the path
    /// rules' error for a bad path.
    [[nodiscard]] static Result<StoredFileResponse> make(std::shared_ptr<const Disk> disk, std::string_view path);
    /// The placeholder response that carries this answer in its extensions.
    [[nodiscard]] http::response::Response into_response() &&;
};

/// The file for a request of `method` with `headers`: "nosniff", a sandboxing policy,
/// "accept-ranges: bytes", the disposition; one "bytes=" range of a GET without If-Range gives
/// 206 or 416; no validators. The body streams by length. A missing file is a 404 error.
[[nodiscard]] task::Task<Result<http::response::Response>> serve_file(StoredFileResponse file, std::string method,
                                                                      http::headers::HeaderMap headers);

/// `body` with `skip` bytes dropped, exactly `length` bytes long; a body that ends sooner fails
/// with "stored file ended before its declared length".
[[nodiscard]] ByteStream stream_stored_file(ByteStream body, std::uint64_t skip, std::uint64_t length);

/// The local disk whose mount the request path (still percent-encoded) lies under: the path
/// continues the mount with "/"; the longest mount wins.
struct Mount {
    std::string disk_name;
    const config::filesystems::LocalDisk* disk = nullptr;
    std::size_t length = 0;
};
[[nodiscard]] std::optional<Mount> find_local_mount(const config::filesystems::Filesystems& filesystems,
                                                    std::string_view path);

/// One request under a mount.
struct StorageRequest {
    http::request::Request request;
    std::string disk_name;
    std::string relative_path;  ///< after the mount and its "/", still percent-encoded
    bool is_public = false;
};

/// GET and HEAD download, PUT uploads (204); others 405 with "allow: GET, HEAD, PUT". A private
/// mount, an upload or any "operation" parameter needs a valid signed link for the action; a
/// missing signature, a bad path or a missing file is a 404, a body over the upload limit a 413.
[[nodiscard]] task::Task<Result<http::response::Response>> handle_storage_request(StorageRequest request);

/// The answer for a request under a mount, with the request moved out; none, and the request
/// untouched, for any other. Errors become responses carrying them.
[[nodiscard]] task::Task<std::optional<http::response::Response>> serve_local_mount(http::request::Request& request);

/// The mounts' problems, in the order of the disk names: a mount that isn't "/" followed by plain
/// segments, one configured twice, one whose disk's root is or holds `base_path`.
[[nodiscard]] std::vector<std::string> check_url_mounts(const config::filesystems::Filesystems& filesystems,
                                                        const std::filesystem::path& base_path);

}  // namespace halvern::storage::web
