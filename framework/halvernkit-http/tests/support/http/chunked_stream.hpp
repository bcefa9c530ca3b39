#pragma once

#include <halvern/http/body.hpp>

#include <algorithm>
#include <memory>
#include <string>

namespace halvern::testing_http {

/// A streamed body that hands out `text` in pieces of `step` bytes, so a test decides where the
/// reads split it; with `fail_at_end`, the stream fails where the text ends instead of ending.
class ChunkedStream final : public http::body::Stream {
public:
    ChunkedStream(std::string text, std::size_t step, bool fail_at_end = false)
        : text_(std::move(text)), step_(step), fail_at_end_(fail_at_end) {}

    task::Task<Result<std::string_view>> read() override {
        if (at_ == text_.size() && fail_at_end_) co_return std::unexpected(error::Error::msg("connection reset"));
        std::size_t size = std::min(step_, text_.size() - at_);
        std::string_view chunk(text_.data() + at_, size);
        at_ += size;
        co_return chunk;
    }

private:
    std::string text_;
    std::size_t step_;
    bool fail_at_end_;
    std::size_t at_ = 0;
};

inline http::body::Body chunked(std::string text, std::size_t step, bool fail_at_end = false) {
    return http::body::Body(std::make_unique<ChunkedStream>(std::move(text), step, fail_at_end));
}

}  // namespace halvern::testing_http
