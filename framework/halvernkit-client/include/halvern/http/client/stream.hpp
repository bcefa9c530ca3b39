#pragma once

#include <halvern/http/client/error.hpp>
#include <halvern/http/client/headers.hpp>
#include <halvern/http/client/response.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::http::client::stream {

/// The reading side of a body still on its connection. Implemented by the network; each read
/// waits for one chunk, and none means the body has ended.
class LiveBody {
public:
    virtual ~LiveBody() = default;
    virtual task::Task<Result<std::optional<std::string>>> read_chunk(std::chrono::nanoseconds timeout) = 0;
};

/// A response whose body is in memory or still arriving. Moving it moves the open connection;
/// it is consumed once, by `collect` or `into_stream`.
class StreamedResponse {
public:
    /// A response whose body is already read.
    StreamedResponse(std::uint16_t status, Headers headers, std::string url, std::string body);
    /// A response whose body `live` reads, each read bounded by `timeout` (zero: none), and
    /// `collect` by `max_body_size` (zero: none).
    StreamedResponse(std::uint16_t status, Headers headers, std::string url, std::unique_ptr<LiveBody> live,
                     std::chrono::nanoseconds timeout, std::size_t max_body_size);
    StreamedResponse(StreamedResponse&&) noexcept;
    StreamedResponse& operator=(StreamedResponse&&) noexcept;
    ~StreamedResponse();

    [[nodiscard]] static StreamedResponse from_response(Response response);

    [[nodiscard]] std::uint16_t status() const noexcept { return status_; }
    [[nodiscard]] const Headers& headers() const noexcept { return headers_; }
    [[nodiscard]] const std::string& url() const noexcept { return url_; }
    /// Replaces the URL the response shows (a secret one by its redacted form).
    void set_url(std::string url) { url_ = std::move(url); }
    /// The first value of `name` when it is visible ASCII text, else none.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    [[nodiscard]] bool is_live() const noexcept { return live_ != nullptr; }

    /// A copy with the buffered body, or an empty body while it is live (left readable).
    [[nodiscard]] Response to_response() const;
    /// The whole body read into a `Response`. A body over the size limit fails with the
    /// `Connection` error "the response body is larger than the {}-byte limit".
    [[nodiscard]] task::Task<Result<Response>> collect() &&;
    /// The next chunk of the body, none at its end. A buffered body comes line by line, each line
    /// with its line feed.
    [[nodiscard]] task::Task<Result<std::optional<std::string>>> next_chunk();
    /// Reads a live body until at least `limit` bytes are held, and keeps only the first `limit`;
    /// the body is buffered afterwards.
    [[nodiscard]] task::Task<Result<void>> read_error_body(std::size_t limit);

    /// Hands the attempt's span to the body so that it stays open while the body is read. The
    /// span is type-erased to keep tracing out of this header.
    void keep_alive(std::shared_ptr<void> span_guard) { span_guard_ = std::move(span_guard); }

private:
    std::uint16_t status_;
    Headers headers_;
    std::string url_;
    std::string buffered_;
    std::size_t buffered_offset_ = 0;
    std::unique_ptr<LiveBody> live_;
    std::chrono::nanoseconds timeout_{0};
    std::size_t max_body_size_ = 0;
    std::shared_ptr<void> span_guard_;
};

/// `bytes` cut after each line feed; no empty last segment.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view bytes);

}  // namespace halvern::http::client::stream
