#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::http::body {

/// The part of a request body that is still on its way, read chunk by chunk; it must not outlive
/// the connection's turn for its request. SEAM(body stream): the server still reads every body
/// whole (within its own cap) and hands it over as bytes; once it reads bodies on demand it hands
/// a stream instead, so an upload is never whole in memory and a refused body is never read.
class Stream {
public:
    virtual ~Stream() = default;
    /// The next chunk, or an empty view at the end of the body. The view lives until the next
    /// call. Fails with the connection's error. Suspends.
    [[nodiscard]] virtual task::Task<Result<std::string_view>> read() = 0;
};

/// A request body, read once: either bytes already in memory or a stream. Reading moves through
/// it; what was read is gone from it. Move-only; not synchronised.
class Body {
public:
    Body() = default;
    Body(std::string bytes) noexcept : bytes_(std::move(bytes)) {}  // NOLINT: a body from its bytes
    explicit Body(std::unique_ptr<Stream> stream) noexcept : stream_(std::move(stream)) {}
    Body(Body&&) noexcept = default;
    Body& operator=(Body&&) noexcept = default;
    ~Body();

    /// Whether the body comes from a stream (else it is bytes in memory).
    [[nodiscard]] bool is_stream() const noexcept { return stream_ != nullptr; }
    /// The unread bytes of an in-memory body; nullptr for a stream.
    [[nodiscard]] const std::string* bytes() const noexcept { return stream_ ? nullptr : &bytes_; }
    /// The unread bytes of an in-memory body, leaving the body empty (empty for a stream, which
    /// is kept).
    [[nodiscard]] std::string take_bytes() noexcept;

    /// The next chunk (at most 64 KiB of an in-memory body), or an empty view at the end. The view
    /// lives until the next call or until the body is moved. Suspends for a stream.
    [[nodiscard]] task::Task<Result<std::string_view>> read();

private:
    std::string bytes_;
    std::size_t offset_ = 0;
    std::unique_ptr<Stream> stream_;
};

/// The failure of a read that went past its limit of `limit` bytes.
struct LengthLimitExceeded {
    std::uint64_t limit = 0;
};

/// Whether `error`, or a cause in its chain, is a `LengthLimitExceeded`.
[[nodiscard]] bool is_length_limit(const error::Error& error) noexcept;

/// Reads the rest of `body` into one string; more than `limit` bytes (none for no limit) fail
/// with `LengthLimitExceeded` as soon as they arrive, keeping nothing. An in-memory body is moved
/// out without copying. Suspends for a stream.
[[nodiscard]] task::Task<Result<std::string>> read_all(Body& body, std::optional<std::uint64_t> limit);

}  // namespace halvern::http::body

template <>
struct fmt::formatter<halvern::http::body::LengthLimitExceeded> : fmt::formatter<std::string_view> {
    auto format(const halvern::http::body::LengthLimitExceeded& e, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "the body is longer than its limit of {} bytes", e.limit);
    }
};
