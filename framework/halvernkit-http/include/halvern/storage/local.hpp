#pragma once

#include <halvern/error/error.hpp>
#include <halvern/storage/stored_file.hpp>
#include <halvern/task/task.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// A disk that keeps its files in one directory of this machine. Every path is resolved from an
// open handle on that directory, beneath it: no path and no link leads out of it, and what tries
// is a missing file. The file-system work runs on the blocking pool, one short step at a time.
namespace halvern::storage {

class LocalDisk {
public:
    /// Nothing is opened or made until the first operation.
    LocalDisk(std::filesystem::path root, std::optional<std::string> url, bool is_public);

    [[nodiscard]] const std::filesystem::path& root_path() const noexcept;
    [[nodiscard]] const std::optional<std::string>& url() const noexcept { return url_; }
    [[nodiscard]] bool is_public() const noexcept { return public_; }

    /// The object path `path` of a normalised path, from `range`'s first byte on when the Range
    /// value asks for a satisfiable range (the caller cuts it), else from the start; chunks of at
    /// most 64 KiB, up to the size it had when opened. A missing file, or anything but a regular
    /// file, is `NotFound`. Suspends.
    [[nodiscard]] task::Task<Result<StoredFile>> read_range(std::string path, std::optional<std::string> range) const;
    /// Stores `body` at `path`: a temporary file beside it, synced, then renamed over it and the
    /// directory synced, so the path shows the old file or the whole new one, never a part. A
    /// failed or dropped write leaves the old file and removes its temporary file. Suspends.
    [[nodiscard]] task::Task<Result<>> write(std::string path, ByteStream body) const;
    /// The file's facts; `NotFound` as for reads. Suspends.
    [[nodiscard]] task::Task<Result<StoredMetadata>> metadata(std::string path) const;

    struct Root;

private:
    std::shared_ptr<Root> root_;
    std::optional<std::string> url_;
    bool public_ = false;
};

namespace local {
/// A new ULID in its 26-character Crockford base32 text.
[[nodiscard]] std::string new_ulid();
}  // namespace local

}  // namespace halvern::storage
