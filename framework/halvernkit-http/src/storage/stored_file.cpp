/*
 * Wraps an owned string as a body stream that hands it out in chunks of at most 64 KiB, then
 * returns empty views once it is exhausted.
 */
#include <halvern/storage/stored_file.hpp>

#include <algorithm>

namespace halvern::storage {

namespace {

class MemoryStream final : public http::body::Stream {
public:
    explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

    task::Task<Result<std::string_view>> read() override {
        // Once offset_ reaches the size, take is zero and the empty view marks the end.
        std::size_t take = std::min<std::size_t>(bytes_.size() - offset_, std::size_t{64} << 10);
        std::string_view chunk(bytes_.data() + offset_, take);
        offset_ += take;
        co_return chunk;
    }

private:
    std::string bytes_;
    std::size_t offset_ = 0;
};

}  // namespace

ByteStream bytes_stream(std::string bytes) { return std::make_unique<MemoryStream>(std::move(bytes)); }

ByteStream empty_stream() { return bytes_stream({}); }

}  // namespace halvern::storage
