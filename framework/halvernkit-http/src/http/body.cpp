/*
 * Provides a request body that comes either from a stream or from bytes held in memory. In memory,
 * the bytes are handed out in 64 KiB slices from a running offset. `read` counts every byte it
 * passes, so an optional cap that can only tighten is enforced across calls. `read_all` collects
 * the whole body under the smaller of that cap and the caller's limit. `find_length_limit`
 * searches an error and its cause chain for the limit failure.
 */
#include <halvern/http/body.hpp>

#include <algorithm>
#include <utility>

namespace halvern::http::body {

namespace {
constexpr std::size_t kMemoryChunk = std::size_t{64} << 10;
}

Body::~Body() = default;

// In memory mode, once the offset reaches the end this returns an empty chunk, which `read_all`
// treats as the end of the body. The cap is checked after counting, so a chunk that crosses the
// cap fails instead of being returned.
task::Task<Result<std::string_view>> Body::read() {
    std::string_view chunk;
    if (stream_) {
        auto read = co_await stream_->read();
        if (!read) co_return std::unexpected(std::move(read).error());
        chunk = *read;
    } else {
        std::size_t size = std::min(kMemoryChunk, bytes_.size() - offset_);
        chunk = std::string_view(bytes_.data() + offset_, size);
        offset_ += size;
    }
    passed_ += chunk.size();
    if (cap_ && passed_ > *cap_) co_return std::unexpected(error::Error::make(LengthLimitExceeded{*cap_}));
    co_return chunk;
}

// The cap can only tighten: a limit above the current one is ignored.
void Body::cap(std::uint64_t limit) noexcept {
    if (!cap_ || limit < *cap_) cap_ = limit;
}

// A streaming body yields nothing here. An in-memory body yields only its unread remainder, drops
// the bytes already read, leaves the body empty, and counts the returned bytes as passed.
std::string Body::take_bytes() noexcept {
    if (stream_) return {};
    std::string out = std::exchange(bytes_, std::string());
    if (offset_ != 0) out.erase(0, std::exchange(offset_, 0));
    passed_ += out.size();
    return out;
}

bool is_length_limit(const error::Error& error) noexcept { return find_length_limit(error) != nullptr; }

// Checks the error's own cause lookup first, then walks the `source()` chain starting from its
// cause.
const LengthLimitExceeded* find_length_limit(const error::Error& error) noexcept {
    if (const auto* found = error.find_cause<LengthLimitExceeded>()) return found;
    for (const error::DynError* cause = &error.cause(); cause != nullptr; cause = cause->source()) {
        if (const auto* found = cause->as<LengthLimitExceeded>()) return found;
    }
    return nullptr;
}

task::Task<Result<std::string>> read_all(Body& body, std::optional<std::uint64_t> limit) {
    // The effective limit is the smaller of the body's cap and the caller's limit. For example, a
    // cap of 1 MiB with a limit of 10 MiB gives 1 MiB.
    if (auto cap = body.cap(); cap && (!limit || *cap < *limit)) limit = cap;
    if (!body.is_stream()) {
        // The whole body is at hand: measure it without reading it through.
        std::string out = body.take_bytes();
        if (limit && out.size() > *limit) co_return std::unexpected(error::Error::make(LengthLimitExceeded{*limit}));
        co_return out;
    }
    std::string out;
    for (;;) {
        auto chunk = co_await body.read();
        if (!chunk) co_return std::unexpected(std::move(chunk).error());
        if (chunk->empty()) break;
        // The limit is checked before appending, so `out` never grows past it.
        if (limit && out.size() + chunk->size() > *limit) {
            co_return std::unexpected(error::Error::make(LengthLimitExceeded{*limit}));
        }
        out.append(*chunk);
    }
    co_return out;
}

}  // namespace halvern::http::body
