#include <halvern/http/request_id.hpp>

#include <halvern/str/ascii.hpp>

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace halvern::http::request_id {

namespace {

bool fill_random(unsigned char* bytes, std::size_t size) noexcept {
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// A forked child must not hand out the ids its parent's threads still hold: each fork moves the
// generation on, and a thread whose bytes were drawn in another generation draws again.
std::atomic<std::uint64_t> fork_generation{0};

void count_fork() noexcept { fork_generation.fetch_add(1, std::memory_order_relaxed); }

[[maybe_unused]] const bool fork_counted = [] {
    ::pthread_atfork(nullptr, nullptr, &count_fork);
    return true;
}();

// The system's random bytes, drawn for 32 ids at a time per thread: one system call per 32
// requests instead of one each. Bytes handed out are wiped from the batch.
class RandomBatch {
public:
    bool take(std::array<unsigned char, 16>& out) noexcept {
        std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
        if (next_ == bytes_.size() || generation != generation_) {
            if (!fill_random(bytes_.data(), bytes_.size())) {
                next_ = bytes_.size();
                return false;
            }
            next_ = 0;
            generation_ = generation;
        }
        std::memcpy(out.data(), bytes_.data() + next_, out.size());
        ::explicit_bzero(bytes_.data() + next_, out.size());
        next_ += out.size();
        return true;
    }

private:
    std::array<unsigned char, 32 * 16> bytes_{};
    std::size_t next_ = bytes_.size();
    std::uint64_t generation_ = 0;
};

thread_local RandomBatch random_batch;

void fill_from_clock(std::array<unsigned char, 16>& bytes) noexcept {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    unsigned __int128 value = nanos > 0 ? static_cast<unsigned __int128>(nanos) : 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        bytes[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
}

}  // namespace

bool is_acceptable(std::string_view text) noexcept {
    if (text.empty() || text.size() > 128) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return str::ascii::is_alphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '_';
    });
}

RequestId generate() {
    std::array<unsigned char, 16> bytes{};
    if (!random_batch.take(bytes)) fill_from_clock(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(32, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        id[2 * i] = kHex[bytes[i] >> 4];
        id[2 * i + 1] = kHex[bytes[i] & 0x0f];
    }
    return RequestId(std::move(id));
}

RequestId incoming_or_new(const headers::HeaderMap& headers) {
    auto incoming = headers::text(headers, "x-request-id");
    if (incoming && is_acceptable(*incoming)) return RequestId(std::string(*incoming));
    return generate();
}

}  // namespace halvern::http::request_id
