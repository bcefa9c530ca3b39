/*
 * Routes storage calls for a Disk, which is either a direct backend (a local directory or a
 * bucket) or a read-through pair of primary and fallback Disks. The backend functions dispatch on
 * the variant and add context naming the operation and location to every error except not-found.
 * Reads and metadata try the primary and go to the fallback only on not-found. A fallback read may
 * be copied into an anonymous temporary file and written into the primary, depending on the mode.
 * Writes always go down to the innermost primary. Each public method normalizes the path first and
 * stamps the caller's location on errors.
 */
#include <halvern/storage/disk.hpp>

#include "storage/file_stream.hpp"

#include <halvern/errors/report.hpp>
#include <halvern/storage/bucket.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/local.hpp>
#include <halvern/storage/path.hpp>
#include <halvern/task/blocking.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>

namespace halvern::storage {

namespace backend {

namespace {

template <class T>
Result<T> with_operation(Result<T> result, std::string_view operation, const DiskBackend& backend,
                         const std::string& path) {
    // Not-found errors pass unchanged, because read-through code tests for them to decide on
    // falling back.
    if (result || error::is_not_found(result.error())) return result;
    return std::unexpected(
        std::move(result).error().context(fmt::format("can't {} `{}`", operation, location_of(backend, path))));
}

}  // namespace

std::string location_of(const DiskBackend& backend, const std::string& path) {
    if (const auto* local = std::get_if<std::shared_ptr<const LocalDisk>>(&backend)) {
        return ((*local)->root_path() / path).string();
    }
    const auto& bucket = std::get<std::shared_ptr<const BucketDisk>>(backend);
    return fmt::format("halvern-cloud://{}/{}", bucket->client().settings().bucket, path);
}

task::Task<Result<StoredFile>> read(DiskBackend backend, std::string path, std::optional<std::string> range) {
    Result<StoredFile> file;
    if (const auto* local = std::get_if<std::shared_ptr<const LocalDisk>>(&backend)) {
        auto reading = (*local)->read_range(path, std::move(range));
        file = co_await std::move(reading);
    } else {
        auto reading = std::get<std::shared_ptr<const BucketDisk>>(backend)->read_range(path, std::move(range));
        file = co_await std::move(reading);
    }
    co_return with_operation(std::move(file), "read", backend, path);
}

task::Task<Result<>> write(DiskBackend backend, std::string path, ByteStream body) {
    Result<> written;
    if (const auto* local = std::get_if<std::shared_ptr<const LocalDisk>>(&backend)) {
        auto writing = (*local)->write(path, std::move(body));
        written = co_await std::move(writing);
    } else {
        auto writing = std::get<std::shared_ptr<const BucketDisk>>(backend)->write(path, std::move(body));
        written = co_await std::move(writing);
    }
    co_return with_operation(std::move(written), "write", backend, path);
}

task::Task<Result<StoredMetadata>> metadata(DiskBackend backend, std::string path) {
    Result<StoredMetadata> found;
    if (const auto* local = std::get_if<std::shared_ptr<const LocalDisk>>(&backend)) {
        auto asking = (*local)->metadata(path);
        found = co_await std::move(asking);
    } else {
        auto asking = std::get<std::shared_ptr<const BucketDisk>>(backend)->metadata(path);
        found = co_await std::move(asking);
    }
    // Metadata lookups use "read" as the verb in the error context.
    co_return with_operation(std::move(found), "read", backend, path);
}

}  // namespace backend

namespace {

using detail::Descriptor;
using detail::DescriptorPtr;

// The copy of a fallback's file: an anonymous file in the system's temporary directory, gone
// with its last handle.
task::Task<Result<DescriptorPtr>> copy_to_temporary(StoredFile& file) {
    // Runs on the blocking pool. O_TMPFILE opens a file with no name in the directory, and /tmp is
    // used when the temporary directory can't be found.
    auto create = []() -> Result<DescriptorPtr> {
        std::error_code failed;
        std::filesystem::path directory = std::filesystem::temp_directory_path(failed);
        if (failed) directory = "/tmp";
        int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(halvern::error::Error::from_io_error({errno, std::generic_category()}));
        return std::make_shared<const Descriptor>(fd);
    };
    auto created = co_await task::spawn_blocking(std::move(create));
    if (!created) co_return std::unexpected(std::move(created).error());
    DescriptorPtr copy = *created;
    for (;;) {
        auto chunk = co_await file.body->read();
        if (!chunk) co_return std::unexpected(std::move(chunk).error());
        if (chunk->empty()) break;
        // The chunk is copied into an owned string, since the blocking task outlives this turn of
        // the loop. The loop keeps writing after short writes and retries on EINTR.
        auto step = [copy, bytes = std::string(*chunk)]() -> std::error_code {
            std::string_view rest = bytes;
            while (!rest.empty()) {
                ssize_t n = ::write(copy->fd, rest.data(), rest.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return {errno, std::generic_category()};
                }
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            return {};
        };
        std::error_code failed = co_await task::spawn_blocking(std::move(step));
        if (failed) co_return std::unexpected(halvern::error::Error::from_io_error(failed));
    }
    // The caller reads the copy back through file_stream from offset 0, so the write position left
    // at the end does not matter.
    co_return copy;
}

// Declared ahead because it and fill_from_fallback call each other.
task::Task<Result<StoredFile>> read_through_disk(std::shared_ptr<const Disk> disk, std::string path);

// A read-through read that missed the primary: the fallback's file, copied into the primary on
// the way when the mode says so.
task::Task<Result<StoredFile>> fill_from_fallback(const ReadThrough& pair, std::string path) {
    auto from_fallback = read_through_disk(pair.fallback, path);
    auto found = co_await std::move(from_fallback);
    // A failed fallback read, or mode off, is handed back as it is. Otherwise the fallback's body
    // is used up by the copy below, and the copy is served in its place.
    if (!found || pair.mode == ReadThroughMode::off) co_return found;
    auto copying = copy_to_temporary(*found);
    auto copied = co_await std::move(copying);
    if (!copied) co_return std::unexpected(std::move(copied).error());
    // Someone may have stored the file meanwhile: theirs wins.
    auto again = read_through_disk(pair.primary, path);
    auto stored = co_await std::move(again);
    // If the primary now has the file or fails in another way, that result wins and the temporary
    // copy is dropped.
    if (stored || !error::is_not_found(stored.error())) co_return stored;
    // Goes through Disk::write, so it lands in the innermost primary even when the primary is
    // itself a read-through pair.
    auto writing = pair.primary->write(path, detail::file_stream(*copied, 0));
    auto written = co_await std::move(writing);
    if (!written) {
        // Under fill_strict a failed fill fails the read. The other modes only report it and still
        // serve the copy.
        if (pair.mode == ReadThroughMode::fill_strict) co_return std::unexpected(std::move(written).error());
        errors::report::report(std::move(written).error());
    }
    // A second stream on the same descriptor, again from offset 0, independent of the one handed
    // to the write. The metadata is the fallback's.
    co_return StoredFile{std::move(found->metadata), detail::file_stream(*copied, 0)};
}

task::Task<Result<StoredFile>> read_through_disk(std::shared_ptr<const Disk> disk, std::string path) {
    // Direct disks are read whole; read-through never passes a range.
    if (const DiskBackend* direct = disk->direct()) {
        auto reading = backend::read(*direct, std::move(path), std::nullopt);
        co_return co_await std::move(reading);
    }
    const ReadThrough& pair = *disk->read_through();
    // Recursion handles nested pairs: a primary or fallback may itself be a read-through Disk.
    auto from_primary = read_through_disk(pair.primary, path);
    auto found = co_await std::move(from_primary);
    if (found || !error::is_not_found(found.error())) co_return found;
    auto filling = fill_from_fallback(pair, std::move(path));
    co_return co_await std::move(filling);
}

// Same primary-then-fallback order as reads, but never copies anything into the primary.
task::Task<Result<StoredMetadata>> metadata_through(std::shared_ptr<const Disk> disk, std::string path) {
    if (const DiskBackend* direct = disk->direct()) {
        auto asking = backend::metadata(*direct, std::move(path));
        co_return co_await std::move(asking);
    }
    const ReadThrough& pair = *disk->read_through();
    auto asking = metadata_through(pair.primary, path);
    auto found = co_await std::move(asking);
    if (found || !error::is_not_found(found.error())) co_return found;
    auto fallback = metadata_through(pair.fallback, std::move(path));
    co_return co_await std::move(fallback);
}

// A disk that owns nothing: the operations' `this` outlives each of them.
std::shared_ptr<const Disk> borrowed_disk(const Disk* disk) { return std::shared_ptr<const Disk>(std::shared_ptr<void>(), disk); }

template <class T>
Result<T> at_caller(Result<T> result, std::source_location location) {
    // Success passes through untouched; only errors get the caller's location.
    if (!result) return std::unexpected(std::move(result).error().with_location(location));
    return result;
}

}  // namespace

task::Task<Result<StoredFile>> Disk::read(std::string path, std::source_location location) const {
    auto normalized = path::normalize(path);
    // A path that fails to normalize is rejected before any storage is touched.
    if (!normalized) co_return std::unexpected(std::move(normalized).error().with_location(location));
    auto reading = read_through_disk(borrowed_disk(this), std::move(*normalized));
    auto file = co_await std::move(reading);
    co_return at_caller(std::move(file), location);
}

task::Task<Result<std::string>> Disk::read_to_bytes(std::string path, std::uint64_t limit,
                                                    std::source_location location) const {
    auto reading = read(std::move(path), location);
    auto file = co_await std::move(reading);
    if (!file) co_return std::unexpected(std::move(file).error());
    // Checks the declared size first, so an oversized file is refused before any byte is read.
    if (file->metadata.size > limit) co_return std::unexpected(error::too_large(limit, location));
    std::string bytes;
    for (;;) {
        auto chunk = co_await file->body->read();
        if (!chunk) co_return std::unexpected(std::move(chunk).error().with_location(location));
        if (chunk->empty()) break;
        std::uint64_t held = bytes.size();
        // Saturates instead of wrapping, so a huge chunk still counts as over the limit. With
        // limit 1000, 900 held and a 200-byte chunk, the total is 1100 and the read fails.
        std::uint64_t total =
            held > std::numeric_limits<std::uint64_t>::max() - chunk->size() ? std::numeric_limits<std::uint64_t>::max() : held + chunk->size();
        if (total > limit) co_return std::unexpected(error::too_large(limit, location));
        bytes.append(*chunk);
    }
    // A truncated file handed on as whole would be sent on (as an attachment, say) as success.
    if (bytes.size() < file->metadata.size) {
        co_return std::unexpected(halvern::error::Error::msg("stored file ended before its declared length", location));
    }
    co_return bytes;
}

task::Task<Result<>> Disk::write(std::string path, ByteStream body, std::source_location location) const {
    auto normalized = path::normalize(path);
    if (!normalized) co_return std::unexpected(std::move(normalized).error().with_location(location));
    // Follows primaries down to a direct disk, so fallbacks are never written.
    const Disk* target = this;
    while (const ReadThrough* pair = target->read_through()) target = pair->primary.get();
    auto writing = backend::write(*target->direct(), std::move(*normalized), std::move(body));
    auto written = co_await std::move(writing);
    co_return at_caller(std::move(written), location);
}

task::Task<Result<StoredMetadata>> Disk::metadata(std::string path, std::source_location location) const {
    auto normalized = path::normalize(path);
    if (!normalized) co_return std::unexpected(std::move(normalized).error().with_location(location));
    auto asking = metadata_through(borrowed_disk(this), std::move(*normalized));
    auto found = co_await std::move(asking);
    co_return at_caller(std::move(found), location);
}

}  // namespace halvern::storage
