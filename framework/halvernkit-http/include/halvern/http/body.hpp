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

/// The part of a request body that is still on its way, read chunk by chunk: the server hands a
/// body that hasn't arrived with its head over as a stream of the connection, read only when
/// asked, so an upload is never whole in memory and a refused body is never read. A stream of
/// the connection fails once its request has been answered; read it from the request's task.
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
    /// lives until the next call or until the body is moved. Past the cap, fails with
    /// `LengthLimitExceeded`. Suspends for a stream.
    [[nodiscard]] task::Task<Result<std::string_view>> read();

    /// Caps what may be read from the body: reading more than `limit` bytes in all fails. A lower
    /// cap than one already set wins.
    void cap(std::uint64_t limit) noexcept;
    /// The cap, none for no cap.
    [[nodiscard]] std::optional<std::uint64_t> cap() const noexcept { return cap_; }

private:
    std::string bytes_;
    std::size_t offset_ = 0;
    std::unique_ptr<Stream> stream_;
    std::optional<std::uint64_t> cap_;
    std::uint64_t passed_ = 0;
};

/// The failure of a read that went past its limit of `limit` bytes.
struct LengthLimitExceeded {
    std::uint64_t limit = 0;
};

/// Whether `error`, or a cause in its chain, is a `LengthLimitExceeded`.
[[nodiscard]] bool is_length_limit(const error::Error& error) noexcept;
/// The `LengthLimitExceeded` that `error` or a cause in its chain is, or nullptr.
[[nodiscard]] const LengthLimitExceeded* find_length_limit(const error::Error& error) noexcept;

/// Reads the rest of `body` into one string; more than `limit` bytes (none for no limit), or more
/// than the body's cap, fail with `LengthLimitExceeded` as soon as they arrive, keeping nothing. An in-memory body is moved
/// out without copying. Suspends for a stream.
[[nodiscard]] task::Task<Result<std::string>> read_all(Body& body, std::optional<std::uint64_t> limit);

}  // namespace halvern::http::body

template <>
struct fmt::formatter<halvern::http::body::LengthLimitExceeded> : fmt::formatter<std::string_view> {
    auto format(const halvern::http::body::LengthLimitExceeded& e, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "the body is longer than its limit of {} bytes", e.limit);
    }
};
