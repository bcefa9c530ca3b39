/*
 * Stores files in a bucket through halvern_cloud::Client. Ranged reads first ask HEAD for the size
 * and ETag, then check the returned Content-Range against what was asked. Writes cut the body into
 * fixed-size chunks with ChunkedBody. A short first chunk goes up in one put; otherwise each chunk
 * becomes a part of a multipart upload. MultipartUploadGuard aborts that upload on any early
 * return, and the write disarms it once completion succeeds.
 */
#include <halvern/storage/bucket.hpp>

#include <halvern/storage/error.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/spawn.hpp>

namespace halvern::storage {

namespace bucket {

std::string range_header(const halvern_cloud::ObjectRange& range) {
    // The end in a Range header is inclusive: start 100 and length 50 give "bytes=100-149".
    return fmt::format("bytes={}-{}", range.start, range.start + range.length - 1);
}

// Wraps the message as a backend failure, tagged with the caller's location.
halvern::error::Error bucket_error(std::string_view what, std::source_location location) {
    return backend_failure(halvern::error::Error::msg(fmt::format("the bucket {}", what), location), location);
}

}  // namespace bucket

namespace {

StoredMetadata stored_metadata(const halvern_cloud::ObjectMetadata& metadata) {
    return StoredMetadata{metadata.content_type, metadata.size, metadata.last_modified};
}

// A body cut into chunks of exactly `size` bytes, the last one holding the rest.
class ChunkedBody {
public:
    ChunkedBody(ByteStream body, std::size_t size) : body_(std::move(body)), size_(size) {}

    // The next chunk, none at the end.
    task::Task<Result<std::optional<std::string>>> next() {
        std::string chunk;
        chunk.reserve(size_);
        // Takes bytes first from what is left of the previous read. It reads again only when that
        // remainder cannot fill the chunk.
        for (;;) {
            if (!rest_.empty()) {
                // Only what the chunk still lacks is taken: with size 8, 3 bytes held and 10 left,
                // take is 5, and the other 5 wait in rest_ for the next call.
                std::size_t take = std::min(size_ - chunk.size(), rest_.size());
                chunk.append(rest_.substr(0, take));
                rest_.remove_prefix(take);
                if (chunk.size() == size_) co_return std::optional<std::string>(std::move(chunk));
            }
            if (ended_) break;
            auto read = co_await body_->read();
            if (!read) co_return std::unexpected(std::move(read).error());
            if (read->empty()) {
                // Once set, later calls read nothing more and yield a final partial chunk, then
                // nullopt.
                ended_ = true;
                break;
            }
            // The view lives until the next read, which waits until it is used up.
            rest_ = *read;
        }
        // An empty chunk here means the stream had no bytes left at all. A non-empty one is the
        // last, shorter chunk.
        if (chunk.empty()) co_return std::nullopt;
        co_return std::optional<std::string>(std::move(chunk));
    }

private:
    ByteStream body_;
    std::size_t size_;
    // The part of the last read that no chunk has taken yet.
    std::string_view rest_;
    bool ended_ = false;
};

task::Task<void> send_abort(halvern_cloud::Client client, std::string key, std::string upload_id) {
    auto aborting = client.abort_multipart_upload(std::move(key), std::move(upload_id));
    (void)co_await std::move(aborting);
}

// A multipart upload in progress: dropped before its completion, it aborts the upload.
struct MultipartUploadGuard {
    halvern_cloud::Client client;
    std::string key;
    std::optional<std::string> upload_id;

    MultipartUploadGuard(halvern_cloud::Client c, std::string k, std::string id)
        : client(std::move(c)), key(std::move(k)), upload_id(std::move(id)) {}
    MultipartUploadGuard(const MultipartUploadGuard&) = delete;
    MultipartUploadGuard& operator=(const MultipartUploadGuard&) = delete;
    // Aborts only while an id is still held and a runtime is running to spawn on. The abort runs
    // detached and its result is ignored. The client and key are copied into it because the guard
    // is being destroyed.
    ~MultipartUploadGuard() {
        if (!upload_id || task::Runtime::try_current() == nullptr) return;
        (void)task::spawn(send_abort(client, key, std::move(*upload_id)));
    }
};

}  // namespace

BucketDisk::BucketDisk(halvern_cloud::Client client, std::size_t chunk_size, std::uint32_t part_limit)
    : client_(std::move(client)), chunk_size_(chunk_size), part_limit_(part_limit) {}

// Without a range the whole object is fetched with no HEAD. With one, parse_range on the HEAD size
// picks the case. Unsatisfiable yields the metadata and an empty body. Partial asks for the exact
// bytes, tied to the ETag. Any other kind falls through to a full get.
task::Task<Result<StoredFile>> BucketDisk::read_range(std::string key, std::optional<std::string> range) const {
    std::optional<halvern_cloud::ObjectRange> wanted;
    std::uint64_t size = 0;
    if (range) {
        auto heading = client_.head_object(key);
        auto head = co_await std::move(heading);
        if (!head) co_return std::unexpected(std::move(head).error());
        size = head->metadata.size;
        web::ByteRange evaluated = web::parse_range(*range, size);
        if (evaluated.kind == web::ByteRange::Kind::unsatisfiable) {
            co_return StoredFile{stored_metadata(head->metadata), empty_stream()};
        }
        if (evaluated.kind == web::ByteRange::Kind::partial) {
            if (!head->etag) co_return std::unexpected(bucket::bucket_error("sent a HEAD response without an ETag"));
            wanted = halvern_cloud::ObjectRange{*head->etag, evaluated.start, evaluated.length};
        }
    }
    auto getting = client_.get_object(key, wanted);
    auto got = co_await std::move(getting);
    if (!got) co_return std::unexpected(std::move(got).error());
    StoredMetadata metadata = stored_metadata(got->metadata);
    if (wanted) {
        // Start 100, length 50 and object size 1000 must come back as "bytes 100-149/1000", with a
        // body of exactly 50 bytes.
        std::string expected = fmt::format("bytes {}-{}/{}", wanted->start, wanted->start + wanted->length - 1, size);
        bool exact = got->content_range && *got->content_range && **got->content_range == expected &&
                     got->metadata.size == wanted->length;
        if (!exact) co_return std::unexpected(bucket::bucket_error("returned an unexpected byte range"));
        // Reports the whole object's size rather than the length of the slice.
        metadata.size = size;
    }
    co_return StoredFile{std::move(metadata), std::move(got->body)};
}

task::Task<Result<StoredMetadata>> BucketDisk::metadata(std::string key) const {
    auto heading = client_.head_object(std::move(key));
    auto head = co_await std::move(heading);
    if (!head) co_return std::unexpected(std::move(head).error());
    co_return stored_metadata(head->metadata);
}

task::Task<Result<>> BucketDisk::write(std::string key, ByteStream body) const {
    ChunkedBody chunks(std::move(body), chunk_size_);
    auto first = co_await chunks.next();
    if (!first) co_return std::unexpected(std::move(first).error());
    // An empty body, or one shorter than a chunk, goes up as one put. A body of exactly one chunk
    // still takes the multipart path, because the end is only seen on the next call.
    if (!*first || (*first)->size() < chunk_size_) {
        std::string bytes = *first ? std::move(**first) : std::string();
        auto putting = client_.put_object(std::move(key), std::move(bytes));
        co_return co_await std::move(putting);
    }
    auto creating = client_.create_multipart_upload(key);
    auto created = co_await std::move(creating);
    if (!created) co_return std::unexpected(std::move(created).error());
    // Armed right after creation, so every early return below aborts the upload.
    MultipartUploadGuard guard(client_, key, *created);
    std::vector<std::string> etags;
    std::optional<std::string> chunk = std::move(*first);
    while (chunk) {
        // Part numbers start at 1. When the limit is reached, an error is returned and the guard
        // aborts the upload.
        if (etags.size() >= part_limit_) {
            co_return std::unexpected(unsupported_operation("streaming writes to a bucket are limited to 10,000 eight-MiB parts"));
        }
        auto uploading = client_.upload_part(key, *created, static_cast<std::uint32_t>(etags.size() + 1), std::move(*chunk));
        auto etag = co_await std::move(uploading);
        if (!etag) co_return std::unexpected(std::move(etag).error());
        etags.push_back(std::move(*etag));
        auto next = co_await chunks.next();
        if (!next) co_return std::unexpected(std::move(next).error());
        chunk = std::move(*next);
    }
    auto completing = client_.complete_multipart_upload(key, *created, std::move(etags));
    auto completed = co_await std::move(completing);
    if (!completed) co_return std::unexpected(std::move(completed).error());
    // Disarms the guard so its destructor does not abort an upload that has completed.
    guard.upload_id.reset();
    co_return Result<>();
}

}  // namespace halvern::storage
