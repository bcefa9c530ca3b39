#pragma once

#include <halvern/storage/stored_file.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace halvern::storage::detail {

/// An owned file descriptor.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) noexcept : fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
};
using DescriptorPtr = std::shared_ptr<const Descriptor>;

/// The file from `offset` to its end, in chunks of at most 64 KiB, each read a blocking step
/// (positioned reads: streams over one descriptor don't disturb each other). With `size`, the
/// size the file had when it was opened, the stream ends there without another read.
[[nodiscard]] ByteStream file_stream(DescriptorPtr file, std::uint64_t offset,
                                     std::optional<std::uint64_t> size = std::nullopt);

}  // namespace halvern::storage::detail
