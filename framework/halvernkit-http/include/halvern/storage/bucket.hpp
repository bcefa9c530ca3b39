#pragma once

#include <halvern/error/error.hpp>
#include <halvern/storage/halvern_cloud/client.hpp>
#include <halvern/storage/stored_file.hpp>
#include <halvern/task/task.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A disk whose files are objects in a bucket of the hosted object store. Ranged reads are pinned
// to the object version a HEAD saw and the range that comes back is checked; writes of any length
// stream in parts of 8 MiB, the upload aborted when the write fails or is dropped.
namespace halvern::storage {

namespace bucket {
/// The part size of uploads and the threshold between one PUT and a multipart upload.
inline constexpr std::size_t kChunkSize = std::size_t{8} << 20;
inline constexpr std::uint32_t kPartLimit = 10'000;

/// "bytes={start}-{last}".
[[nodiscard]] std::string range_header(const halvern_cloud::ObjectRange& range);
/// The backend failure "the bucket {what}".
[[nodiscard]] halvern::error::Error bucket_error(std::string_view what,
                                        std::source_location location = std::source_location::current());
}  // namespace bucket

class BucketDisk {
public:
    /// `chunk_size` and `part_limit` other than the defaults are for tests.
    explicit BucketDisk(halvern_cloud::Client client, std::size_t chunk_size = bucket::kChunkSize,
                        std::uint32_t part_limit = bucket::kPartLimit);

    [[nodiscard]] const halvern_cloud::Client& client() const noexcept { return client_; }

    /// The object at `key`, or with a Range value the range it asks for (only those bytes; the
    /// metadata's size stays the whole object's; an unsatisfiable range gives an empty body).
    /// Suspends.
    [[nodiscard]] task::Task<Result<StoredFile>> read_range(std::string key, std::optional<std::string> range) const;
    [[nodiscard]] task::Task<Result<StoredMetadata>> metadata(std::string key) const;
    /// One PUT for a body under one part, else a multipart upload. Suspends.
    [[nodiscard]] task::Task<Result<>> write(std::string key, ByteStream body) const;

private:
    halvern_cloud::Client client_;
    std::size_t chunk_size_;
    std::uint32_t part_limit_;
};

}  // namespace halvern::storage
