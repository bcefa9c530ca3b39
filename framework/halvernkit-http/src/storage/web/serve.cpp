/*
 * Serves a file from a storage disk as an HTTP response. serve_file reads the metadata for HEAD or
 * the file for GET, sets content and security headers, applies a single Range request, and
 * attaches the body through a RangeStream that sends exactly the chosen bytes.
 * StoredFileResponse::make builds the file description from a path, and into_response carries that
 * description in a response's extensions.
 */
#include <halvern/storage/web.hpp>

#include <halvern/http/file.hpp>
#include <halvern/http/streamed_body.hpp>
#include <halvern/storage/disk.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/path.hpp>

#include <fmt/format.h>

namespace halvern::storage::web {

namespace {

using http::response::Response;

// Cuts the body to its range: `skip` bytes dropped, then exactly `remaining` handed on.
class RangeStream final : public http::body::Stream {
public:
    RangeStream(ByteStream body, std::uint64_t skip, std::uint64_t length)
        : body_(std::move(body)), skip_(skip), remaining_(length) {}

    task::Task<Result<std::string_view>> read() override {
        for (;;) {
            // After the last byte, the underlying stream is released and every further read
            // returns the empty end marker.
            if (remaining_ == 0) {
                body_.reset();
                co_return std::string_view();
            }
            auto chunk = co_await body_->read();
            if (!chunk) {
                // Setting remaining_ to zero makes the next read report the end instead of reading
                // the failed stream again.
                remaining_ = 0;
                co_return std::unexpected(std::move(chunk).error());
            }
            // An empty chunk while bytes are still owed means the file was shorter than its
            // metadata said.
            if (chunk->empty()) {
                remaining_ = 0;
                co_return std::unexpected(halvern::error::Error::msg("stored file ended before its declared length"));
            }
            std::string_view bytes = *chunk;
            // Chunks that lie wholly within the skip are dropped: with skip 100 and 64-byte
            // chunks, the first chunk leaves 36 to skip, and the second gives its last 28 bytes.
            if (bytes.size() <= skip_) {
                skip_ -= bytes.size();
                continue;
            }
            bytes.remove_prefix(static_cast<std::size_t>(skip_));
            skip_ = 0;
            // The final chunk is cut so that no byte past the range is sent.
            if (bytes.size() > remaining_) bytes = bytes.substr(0, static_cast<std::size_t>(remaining_));
            remaining_ -= bytes.size();
            co_return bytes;
        }
    }

private:
    ByteStream body_;
    std::uint64_t skip_;
    std::uint64_t remaining_;
};

// Only not-found errors turn into a plain 404; other errors pass through.
Result<Response> not_found_as_404(halvern::error::Error error) {
    if (error::is_not_found(error)) return std::unexpected(halvern::error::Error::from_status(404));
    return std::unexpected(std::move(error));
}

}  // namespace

ByteStream stream_stored_file(ByteStream body, std::uint64_t skip, std::uint64_t length) {
    return std::make_unique<RangeStream>(std::move(body), skip, length);
}

Result<StoredFileResponse> StoredFileResponse::make(std::shared_ptr<const Disk> disk, std::string_view path) {
    auto normalized = path::normalize(path);
    if (!normalized) return std::unexpected(std::move(normalized).error());
    auto slash = normalized->rfind('/');
    // The last segment names the file, so `docs/a.pdf` gives `a.pdf`.
    std::string name = slash == std::string::npos ? *normalized : normalized->substr(slash + 1);
    return StoredFileResponse{std::move(*normalized), std::move(name), std::nullopt, std::move(disk), false};
}

Response StoredFileResponse::into_response() && {
    Response response(200);
    // Consumes the file description; the 200 response carries it in its extensions.
    response.extensions().insert(std::move(*this));
    return response;
}

task::Task<Result<Response>> serve_file(StoredFileResponse file, std::string method, http::headers::HeaderMap headers) {
    std::optional<std::string> range;
    // Only GET honours a Range, and only without If-Range; a request with If-Range gets the full
    // body.
    if (method == "GET" && !headers.contains("if-range")) {
        if (auto value = http::headers::text(headers, "range")) range = std::string(*value);
    }
    StoredMetadata metadata;
    ByteStream body;
    bool cut_here = false;
    if (method == "HEAD") {
        // HEAD asks for the metadata alone, so no body is read.
        auto asking = file.disk->metadata(file.path);
        auto found = co_await std::move(asking);
        if (!found) co_return not_found_as_404(std::move(found).error());
        metadata = std::move(*found);
    } else {
        Result<StoredFile> read;
        if (const DiskBackend* direct = file.disk->direct()) {
            // A direct backend is given the range, so cut_here stays false and the RangeStream
            // below skips nothing, only bounding the length.
            auto reading = backend::read(*direct, file.path, range);
            read = co_await std::move(reading);
        } else {
            auto reading = file.disk->read(file.path);
            read = co_await std::move(reading);
            // This read returns the whole file, so the requested range is cut out by the
            // RangeStream below.
            cut_here = true;
        }
        if (!read) co_return not_found_as_404(std::move(read).error());
        metadata = std::move(read->metadata);
        body = std::move(read->body);
    }

    Response response(200);
    // An explicit content type wins over the stored media type, and application/octet-stream is
    // the last resort; a value that isn't a valid header is an error.
    std::string content_type = file.content_type.value_or(metadata.media_type.value_or("application/octet-stream"));
    if (!http::headers::is_visible_text(content_type)) {
        co_return std::unexpected(halvern::error::Error::msg(fmt::format("the content type `{}` isn't a valid header value",
                                                                error::escaped(content_type))));
    }
    response.set_header("content-type", std::move(content_type));
    // These headers stop browsers from sniffing the type and serve the content sandboxed, with no
    // loads allowed.
    response.set_header("x-content-type-options", "nosniff");
    response.set_header("content-security-policy", "sandbox; default-src 'none'");
    response.set_header("accept-ranges", "bytes");
    response.set_header("content-disposition",
                        http::file::content_disposition(file.attachment ? "attachment" : "inline", file.file_name));

    std::uint64_t start = 0;
    std::uint64_t length = metadata.size;
    if (range) {
        ByteRange wanted = parse_range(*range, metadata.size);
        if (wanted.kind == ByteRange::Kind::unsatisfiable) {
            response.set_status(416);
            response.set_header("content-range", fmt::format("bytes */{}", metadata.size));
            co_return response;
        }
        if (wanted.kind == ByteRange::Kind::partial) {
            start = wanted.start;
            length = wanted.length;
            response.set_status(206);
            // For `bytes=500-` on 1000 bytes, this is `bytes 500-999/1000`, with 500 bytes sent.
            response.set_header("content-range", fmt::format("bytes {}-{}/{}", start, start + length - 1, metadata.size));
        }
    }
    // For HEAD and whole-file answers, the length is the full size.
    response.set_header("content-length", std::to_string(length));
    // No stream is attached for HEAD or a zero-length answer; a body that was read is dropped.
    if (body && length > 0) {
        std::shared_ptr<http::body::Stream> cut = stream_stored_file(std::move(body), cut_here ? start : 0, length);
        response.extensions().insert(http::response::StreamedBody{std::move(cut), length});
    }
    co_return response;
}

}  // namespace halvern::storage::web
