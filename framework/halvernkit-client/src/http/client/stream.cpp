/*
 * Holds an HTTP response whose body is either buffered (a string plus a read offset) or live (read
 * chunk by chunk, each read limited by `timeout_`). `collect` gathers the rest of the body into a
 * `Response` and enforces `max_body_size_`. `next_chunk` yields live chunks or, for a buffered
 * body, one line at a time. `read_error_body` turns a live body into a buffered one cut to a
 * limit. Once a live body ends or fails it is released, together with `span_guard_`, and later
 * calls take the buffered path.
 */
#include <halvern/http/client/stream.hpp>

#include <fmt/format.h>

namespace halvern::http::client::stream {

// The buffered form has no live body, so its timeout and size limit are never used.
StreamedResponse::StreamedResponse(std::uint16_t status, Headers headers, std::string url, std::string body)
    : status_(status), headers_(std::move(headers)), url_(std::move(url)), buffered_(std::move(body)) {}

StreamedResponse::StreamedResponse(std::uint16_t status, Headers headers, std::string url,
                                   std::unique_ptr<LiveBody> live, std::chrono::nanoseconds timeout,
                                   std::size_t max_body_size)
    : status_(status),
      headers_(std::move(headers)),
      url_(std::move(url)),
      live_(std::move(live)),
      timeout_(timeout),
      max_body_size_(max_body_size) {}

StreamedResponse::StreamedResponse(StreamedResponse&&) noexcept = default;
StreamedResponse& StreamedResponse::operator=(StreamedResponse&&) noexcept = default;
StreamedResponse::~StreamedResponse() = default;

StreamedResponse StreamedResponse::from_response(Response response) {
    std::string url = response.url();
    Headers headers = response.headers();
    return StreamedResponse(response.status(), std::move(headers), std::move(url), response.body());
}

std::optional<std::string_view> StreamedResponse::header(std::string_view name) const {
    return headers_.get_text(name);
}

// A live body gives an empty body here. A buffered body gives only the part not yet read by
// `next_chunk`.
Response StreamedResponse::to_response() const {
    return Response(status_, headers_, live_ ? std::string() : buffered_.substr(buffered_offset_), url_);
}

task::Task<Result<Response>> StreamedResponse::collect() && {
    if (!live_) {
        // When nothing has been read yet, the buffer is moved instead of copied.
        std::string body = buffered_offset_ == 0 ? std::move(buffered_) : buffered_.substr(buffered_offset_);
        co_return Response(status_, std::move(headers_), std::move(body), std::move(url_));
    }
    std::string body;
    while (true) {
        auto reading = live_->read_chunk(timeout_);
        Result<std::optional<std::string>> chunk = co_await std::move(reading);
        if (!chunk) {
            // After an error the live body and span guard are released, so the response falls back
            // to its buffered state.
            live_.reset();
            span_guard_.reset();
            co_return std::unexpected(std::move(chunk).error());
        }
        // An empty optional marks the end of the body.
        if (!*chunk) break;
        // The check runs before appending, and a limit of 0 means no limit. With a limit of 10, 8
        // bytes held and a 3-byte chunk, 11 > 10 fails, and nothing of that chunk is kept.
        if (max_body_size_ != 0 && body.size() + (*chunk)->size() > max_body_size_) {
            live_.reset();
            span_guard_.reset();
            co_return std::unexpected(error::ConnectionError::body_too_large(url_, max_body_size_));
        }
        body += **chunk;
    }
    live_.reset();
    span_guard_.reset();
    co_return Response(status_, std::move(headers_), std::move(body), std::move(url_));
}

task::Task<Result<std::optional<std::string>>> StreamedResponse::next_chunk() {
    if (live_) {
        auto reading = live_->read_chunk(timeout_);
        Result<std::optional<std::string>> chunk = co_await std::move(reading);
        if (!chunk || !*chunk) {
            live_.reset();
            span_guard_.reset();
        }
        co_return chunk;
    }
    // Once the buffer is used up, every call returns the end marker.
    if (buffered_offset_ >= buffered_.size()) co_return std::optional<std::string>();
    std::string_view rest = std::string_view(buffered_).substr(buffered_offset_);
    auto line_feed = rest.find('\n');
    // Each piece keeps its line feed. The buffered body "a\nb" yields "a\n", then "b", then the
    // end marker.
    std::size_t length = line_feed == std::string_view::npos ? rest.size() : line_feed + 1;
    buffered_offset_ += length;
    co_return std::optional<std::string>(std::string(rest.substr(0, length)));
}

// Keeps at most `limit` bytes of the body. A buffered body is cut after its read offset. A live
// body is read until the limit or its end and then becomes a buffered body.
task::Task<Result<void>> StreamedResponse::read_error_body(std::size_t limit) {
    if (!live_) {
        if (buffered_.size() - buffered_offset_ > limit) buffered_.resize(buffered_offset_ + limit);
        co_return Result<void>();
    }
    std::string body;
    while (body.size() < limit) {
        auto reading = live_->read_chunk(timeout_);
        Result<std::optional<std::string>> chunk = co_await std::move(reading);
        if (!chunk) {
            live_.reset();
            co_return std::unexpected(std::move(chunk).error());
        }
        if (!*chunk) break;
        // Only what still fits is appended. With a limit of 5, 3 bytes held and the chunk "xyz",
        // "xy" is added and the loop stops.
        body.append(**chunk, 0, limit - body.size());
    }
    live_.reset();
    // The offset is reset because the new buffer holds only the cut error body.
    buffered_ = std::move(body);
    buffered_offset_ = 0;
    co_return Result<void>();
}

// Splits like `next_chunk` does on a buffered body, keeping each line feed. An empty input gives
// no pieces, and a last line without a line feed is kept as it is.
std::vector<std::string_view> split_lines(std::string_view bytes) {
    std::vector<std::string_view> segments;
    while (!bytes.empty()) {
        auto line_feed = bytes.find('\n');
        std::size_t length = line_feed == std::string_view::npos ? bytes.size() : line_feed + 1;
        segments.push_back(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return segments;
}

}  // namespace halvern::http::client::stream
