#pragma once

#include <halvern/config/filesystems.hpp>
#include <halvern/error/error.hpp>
#include <halvern/storage/stored_file.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <variant>

// A built disk and its operations. Every operation first puts its path through the path rules;
// a backend failure other than a missing file gets the context "can't {read|write} `{location}`".
namespace halvern::storage {

class LocalDisk;
class BucketDisk;
class Disk;

using ReadThroughMode = config::filesystems::ReadThroughMode;

/// The one backend of a direct disk.
using DiskBackend = std::variant<std::shared_ptr<const LocalDisk>, std::shared_ptr<const BucketDisk>>;

/// Reads go to `primary` and, for a file it lacks, to `fallback`; writes go to `primary`.
struct ReadThrough {
    std::shared_ptr<const Disk> primary;
    std::shared_ptr<const Disk> fallback;
    ReadThroughMode mode = ReadThroughMode::off;
};

/// A disk, shared and never changed once built. Hold it (by `shared_ptr`) while an operation on
/// it runs.
class Disk {
public:
    explicit Disk(DiskBackend backend) : kind_(std::move(backend)) {}
    explicit Disk(ReadThrough read_through) : kind_(std::move(read_through)) {}

    /// The backend of a direct disk, else nullptr.
    [[nodiscard]] const DiskBackend* direct() const noexcept { return std::get_if<DiskBackend>(&kind_); }
    [[nodiscard]] const ReadThrough* read_through() const noexcept { return std::get_if<ReadThrough>(&kind_); }

    /// The whole file as a stream. On a read-through disk a file only on the fallback is copied
    /// into the primary first when the mode says so. Suspends.
    [[nodiscard]] task::Task<Result<StoredFile>> read(std::string path,
                                                      std::source_location location = std::source_location::current()) const;
    /// The whole file in memory; a file declared or read larger than `limit` bytes fails with
    /// `TooLarge` (exactly `limit` is allowed), one shorter than declared with "stored file ended
    /// before its declared length". Suspends.
    [[nodiscard]] task::Task<Result<std::string>> read_to_bytes(
        std::string path, std::uint64_t limit, std::source_location location = std::source_location::current()) const;
    /// Replaces the file at `path` with `body`; a read-through disk writes to its innermost
    /// primary. On failure nothing of the new contents shows at the path. An invalid path never
    /// reads the body. Suspends.
    [[nodiscard]] task::Task<Result<>> write(std::string path, ByteStream body,
                                             std::source_location location = std::source_location::current()) const;
    /// The file's facts (a read-through disk: the primary's, else the fallback's). Suspends.
    [[nodiscard]] task::Task<Result<StoredMetadata>> metadata(
        std::string path, std::source_location location = std::source_location::current()) const;

private:
    std::variant<DiskBackend, ReadThrough> kind_;
};

// The backend operations on normalised paths, with the operation context on their failures.
namespace backend {
/// From the Range value's first byte on for a satisfiable range (the caller cuts it).
[[nodiscard]] task::Task<Result<StoredFile>> read(DiskBackend backend, std::string path,
                                                  std::optional<std::string> range);
[[nodiscard]] task::Task<Result<>> write(DiskBackend backend, std::string path, ByteStream body);
[[nodiscard]] task::Task<Result<StoredMetadata>> metadata(DiskBackend backend, std::string path);
/// Where `path` lies on the backend, as failures name it.
[[nodiscard]] std::string location_of(const DiskBackend& backend, const std::string& path);
}  // namespace backend

}  // namespace halvern::storage
