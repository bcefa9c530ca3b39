/*
 * Scripted body streams for the storage tests, plus a coroutine that reads one to its end. A
 * ScriptedStream hands out its chunks in order and then ends, fails or stalls; scripted wraps one
 * as a ByteStream, and drain joins the text, turning an error into marked text so a test compares
 * a single string.
 */
#pragma once

#include <halvern/storage/stored_file.hpp>
#include <halvern/task/sleep.hpp>

#include <functional>
#include <string>
#include <vector>

// Bodies for the storage tests: given chunks, a hook before each, and an optional failure or
// stall after them.
namespace storage_tests {

class ScriptedStream final : public halvern::http::body::Stream {
public:
    enum class End { done, fail, stall };

    explicit ScriptedStream(std::vector<std::string> chunks, End end = End::done,
                            std::function<void(std::size_t)> before = {})
        : chunks_(std::move(chunks)), end_(end), before_(std::move(before)) {}

    halvern::task::Task<halvern::Result<std::string_view>> read() override {
        // The hook gets the zero-based index of this read, including reads past the last chunk.
        if (before_) before_(next_);
        if (next_ < chunks_.size()) co_return std::string_view(chunks_[next_++]);
        // Reads past the chunks are counted too, so reads() tells a test how many reads the
        // consumer made.
        ++next_;
        if (end_ == End::fail) co_return std::unexpected(halvern::error::Error::msg("the body broke off"));
        // After the hour's sleep it still falls through to the empty end of stream.
        if (end_ == End::stall) co_await halvern::task::sleep_for(std::chrono::hours(1));
        co_return std::string_view();
    }

    std::size_t reads() const noexcept { return next_; }

private:
    std::vector<std::string> chunks_;
    End end_;
    std::function<void(std::size_t)> before_;
    std::size_t next_ = 0;
};

inline halvern::storage::ByteStream scripted(std::vector<std::string> chunks,
                                             ScriptedStream::End end = ScriptedStream::End::done,
                                             std::function<void(std::size_t)> before = {}) {
    return std::make_unique<ScriptedStream>(std::move(chunks), end, std::move(before));
}

/// The whole stream, or its error's text after what came before it.
inline halvern::task::Task<std::string> drain(halvern::storage::ByteStream& stream, std::vector<std::size_t>* sizes = nullptr) {
    std::string out;
    for (;;) {
        auto chunk = co_await stream->read();
        if (!chunk) co_return out + "<error: " + chunk.error().to_string() + ">";
        if (chunk->empty()) co_return out;
        if (sizes) sizes->push_back(chunk->size());
        out.append(*chunk);
    }
}

}  // namespace storage_tests
