/*
 * Turns an open descriptor into a body stream. Each read() runs one positioned pread on the
 * blocking pool into a 64 KiB buffer and returns a view of the bytes it filled. The buffer, offset
 * and end flag live in shared state that the blocking step holds its own reference to. A returned
 * view stays valid only until the next read() refills the buffer.
 */
#include "storage/file_stream.hpp"

#include <halvern/task/blocking.hpp>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace halvern::storage::detail {

// Only a descriptor that was actually opened (non-negative) is closed; the default -1 closes
// nothing.
Descriptor::~Descriptor() {
    if (fd >= 0) ::close(fd);
}

namespace {

// The state is shared with the step in flight, so a stream dropped meanwhile frees nothing the
// step still uses.
class FileStream final : public http::body::Stream {
public:
    FileStream(DescriptorPtr file, std::uint64_t offset, std::optional<std::uint64_t> size)
        : state_(std::make_shared<State>(std::move(file), offset)), size_(size) {}

    task::Task<Result<std::string_view>> read() override {
        // A blocking step saved: the read that would only find the end.
        if (size_ && state_->offset >= *size_) state_->ended = true;
        if (state_->ended) co_return std::string_view();
        auto work = [state = state_]() -> std::error_code {
            // Only EINTR is retried. A short read simply advances the offset, and a read of zero
            // bytes is what marks the end.
            for (;;) {
                ssize_t n = ::pread(state->file->fd, state->buffer.data(), state->buffer.size(),
                                    static_cast<off_t>(state->offset));
                if (n >= 0) {
                    state->filled = static_cast<std::size_t>(n);
                    state->offset += state->filled;
                    return {};
                }
                if (errno != EINTR) return {errno, std::generic_category()};
            }
        };
        std::error_code failed = co_await task::spawn_blocking(std::move(work));
        if (failed) {
            state_->ended = true;
            co_return std::unexpected(halvern::error::Error::from_io_error(failed));
        }
        // The empty view also tells the caller the stream has ended, and every later read returns
        // one at once without a blocking step.
        if (state_->filled == 0) state_->ended = true;
        co_return std::string_view(state_->buffer.data(), state_->filled);
    }

private:
    struct State {
        State(DescriptorPtr f, std::uint64_t at) : file(std::move(f)), offset(at) {}
        DescriptorPtr file;
        std::uint64_t offset;
        std::array<char, std::size_t{64} << 10> buffer{};
        std::size_t filled = 0;
        bool ended = false;
    };
    std::shared_ptr<State> state_;
    std::optional<std::uint64_t> size_;
};

}  // namespace

ByteStream file_stream(DescriptorPtr file, std::uint64_t offset, std::optional<std::uint64_t> size) {
    return std::make_unique<FileStream>(std::move(file), offset, size);
}

}  // namespace halvern::storage::detail
