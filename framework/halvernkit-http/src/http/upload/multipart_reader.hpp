#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/body.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::http::upload::detail {

/// What a part's headers say about it.
struct PartHead {
    std::optional<std::string> name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};

/// Splits a multipart body into parts as its chunks arrive, holding no more than one chunk, the
/// current part's headers and a boundary's length. Fails with `invalid_multipart` for a malformed
/// body and with `body::LengthLimitExceeded` once more than `limit` body bytes arrive.
class MultipartReader {
public:
    MultipartReader(body::Body& body, std::string_view boundary, std::optional<std::uint64_t> limit);

    /// The next part's head, skipping what is left of the current part; none after the closing
    /// boundary. Suspends.
    [[nodiscard]] task::Task<Result<std::optional<PartHead>>> next_part();
    /// The next piece of the current part's content, or an empty view at its end. The view lives
    /// until the next call. Suspends.
    [[nodiscard]] task::Task<Result<std::string_view>> read_chunk();

private:
    enum class State { preamble, boundary, data, done };

    // Reads one more chunk of the body onto the buffer, first dropping what was consumed; false
    // at the end of the body.
    task::Task<Result<bool>> fill();
    task::Task<Result<>> find_first_boundary();
    task::Task<Result<bool>> after_boundary();
    task::Task<Result<PartHead>> read_head();

    body::Body& body_;
    std::string delimiter_;
    std::string buffer_;
    std::size_t at_ = 0;
    std::optional<std::uint64_t> limit_;
    std::uint64_t received_ = 0;
    bool ended_ = false;
    State state_ = State::preamble;
};

/// The parameters of a `content-disposition` form-data value: `name` and `filename`.
[[nodiscard]] PartHead parse_disposition(std::string_view value);

}  // namespace halvern::http::upload::detail
