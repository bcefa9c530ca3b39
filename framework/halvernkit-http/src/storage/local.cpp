/*
 * Stores files under a root directory on the local disk, running every file system call on the
 * blocking pool. The root is created and opened once, lazily, and each path is then resolved
 * beneath its descriptor with openat2. Reads open the file, require a regular file and hand its
 * descriptor to a positioned stream that starts at the requested range. Writes fill a temporary
 * file in the target's directory. Only after the whole body has arrived do they fsync it, rename
 * it over the target and fsync the directory. If any step fails, the temporary is removed.
 */
#include <halvern/storage/local.hpp>

#include "storage/file_stream.hpp"

#include <halvern/http/file.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/path.hpp>
#include <halvern/panic.hpp>
#include <halvern/str/random.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/task/runtime.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

namespace halvern::storage {

namespace {

using detail::Descriptor;
using detail::DescriptorPtr;

std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

// Opens `path` relative to `directory`, never leaving it: absolute links, ".." past it and magic
// links are refused (EXDEV, ELOOP).
int open_beneath(int directory, const std::string& path, std::uint64_t flags, std::uint64_t mode = 0) {
    open_how how{};
    // O_CLOEXEC is added to every open, so no descriptor leaks into a child process.
    how.flags = flags | O_CLOEXEC;
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, directory, path.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename elsewhere raced the resolution; it is safe to try again.
        if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
        // On failure errno is left set, and callers read it through last_error right after this
        // returns.
        return -1;
    }
}

std::optional<std::string> media_type_of(const std::string& path) {
    std::string_view type = http::file::content_type_for(path);
    if (type == "application/octet-stream") return std::nullopt;
    return std::string(type);
}

StoredMetadata local_metadata(const std::string& path, const struct stat& info) {
    StoredMetadata metadata;
    metadata.media_type = media_type_of(path);
    metadata.size = static_cast<std::uint64_t>(info.st_size);
    // The seconds and nanoseconds of the modification time are combined, then cast to the system
    // clock's own resolution.
    metadata.last_modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return metadata;
}

// The blocking half of a read: the open file, positioned, and its facts.
struct Opened {
    DescriptorPtr file;
    StoredMetadata metadata;
    std::uint64_t offset = 0;
};

// One write in progress: the parent directory, the temporary file in it and its name until the
// rename publishes it. Dropped with a temporary name, it removes the file on the blocking pool.
struct PendingLocalWrite {
    DescriptorPtr directory;
    std::string temporary;
    std::string file_name;
    int file = -1;

    PendingLocalWrite() = default;
    PendingLocalWrite(const PendingLocalWrite&) = delete;
    PendingLocalWrite& operator=(const PendingLocalWrite&) = delete;
    // When a runtime is current, the removal is posted to its blocking pool, so a destructor
    // running on a task thread doesn't block on unlink; without a runtime it runs here. The lambda
    // holds its own copies because this object is gone by the time the lambda runs.
    ~PendingLocalWrite() {
        // An empty temporary name means the rename or discard_now has already happened, so only
        // the descriptor, if still open, needs closing.
        if (temporary.empty()) {
            if (file >= 0) ::close(file);
            return;
        }
        auto discard = [directory = directory, temporary = std::move(temporary), file = file] {
            if (file >= 0) ::close(file);
            (void)::unlinkat(directory->fd, temporary.c_str(), 0);
        };
        if (task::Runtime* runtime = task::Runtime::try_current()) {
            boost::asio::post(runtime->blocking_pool(), std::move(discard));
        } else {
            discard();
        }
    }

    // The removal, on the calling (blocking) thread.
    void discard_now() {
        if (file >= 0) ::close(file);
        file = -1;
        if (!temporary.empty()) (void)::unlinkat(directory->fd, temporary.c_str(), 0);
        temporary.clear();
    }
};

std::error_code write_all(int fd, std::string_view bytes) {
    // The loop continues because write may accept only part of the bytes. EINTR retries the same
    // bytes.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

// Shared by pointer with every blocking step, so a step that outlives the disk still has its root.
// The mutex serialises first-use opens coming from several pool threads.
struct LocalDisk::Root {
    std::filesystem::path path;
    std::mutex mutex;
    DescriptorPtr handle;

    // The root's handle, made and opened on first use; a failure is tried again next time.
    Result<DescriptorPtr> open() {
        std::lock_guard lock(mutex);
        if (handle) return handle;
        std::error_code failed;
        // Creating the root first means a fresh disk works without setup; a directory that already
        // exists is not an error.
        std::filesystem::create_directories(path, failed);
        if (failed) return std::unexpected(halvern::error::Error::from_io_error(failed));
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(halvern::error::Error::from_io_error(last_error()));
        handle = std::make_shared<const Descriptor>(fd);
        return handle;
    }
};

LocalDisk::LocalDisk(std::filesystem::path root, std::optional<std::string> url, bool is_public)
    : root_(std::make_shared<Root>()), url_(std::move(url)), public_(is_public) {
    root_->path = std::move(root);
}

const std::filesystem::path& LocalDisk::root_path() const noexcept { return root_->path; }

// Only the start of a range is applied here. The stream runs from that offset to the file's size
// as seen at open.
task::Task<Result<StoredFile>> LocalDisk::read_range(std::string path, std::optional<std::string> range) const {
    auto work = [root = root_, path = std::move(path), range = std::move(range)]() -> Result<Opened> {
        auto handle = root->open();
        if (!handle) return std::unexpected(std::move(handle).error());
        // Non-blocking, so that a FIFO doesn't hold the thread: it is refused below anyway.
        int fd = open_beneath((*handle)->fd, path, O_RDONLY | O_NONBLOCK);
        if (fd < 0) return std::unexpected(error::from_io(path, last_error()));
        auto file = std::make_shared<const Descriptor>(fd);
        struct stat info {};
        if (::fstat(fd, &info) != 0) return std::unexpected(halvern::error::Error::from_io_error(last_error()));
        // Anything but a regular file, such as a directory or a FIFO, is reported as not found.
        if (!S_ISREG(info.st_mode)) return std::unexpected(error::not_found(path));
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        StoredMetadata metadata = local_metadata(path, info);
        std::uint64_t offset = 0;
        if (range) {
            web::ByteRange wanted = web::parse_range(*range, metadata.size);
            // For example, a partial range starting at byte 100 gives offset 100. Any other kind
            // of range leaves 0, which means the whole file.
            if (wanted.kind == web::ByteRange::Kind::partial) offset = wanted.start;
        }
        return Opened{std::move(file), std::move(metadata), offset};
    };
    Result<Opened> opened = co_await task::spawn_blocking(std::move(work));
    if (!opened) co_return std::unexpected(std::move(opened).error());
    co_return StoredFile{std::move(opened->metadata), detail::file_stream(std::move(opened->file), opened->offset, opened->metadata.size)};
}

task::Task<Result<StoredMetadata>> LocalDisk::metadata(std::string path) const {
    auto work = [root = root_, path = std::move(path)]() -> Result<StoredMetadata> {
        auto handle = root->open();
        if (!handle) return std::unexpected(std::move(handle).error());
        // O_PATH is enough for fstat and doesn't open the file for reading. The Descriptor closes
        // it when the step returns.
        int fd = open_beneath((*handle)->fd, path, O_PATH);
        if (fd < 0) return std::unexpected(error::from_io(path, last_error()));
        Descriptor file(fd);
        struct stat info {};
        if (::fstat(fd, &info) != 0) return std::unexpected(halvern::error::Error::from_io_error(last_error()));
        if (!S_ISREG(info.st_mode)) return std::unexpected(error::not_found(path));
        return local_metadata(path, info);
    };
    co_return co_await task::spawn_blocking(std::move(work));
}

task::Task<Result<>> LocalDisk::write(std::string path, ByteStream body) const {
    // Start: the parent made and opened one level at a time beneath the root, then the temporary
    // file created in it, refusing one that exists or is a link.
    auto start = [root = root_, path]() -> Result<std::shared_ptr<PendingLocalWrite>> {
        auto handle = root->open();
        if (!handle) return std::unexpected(std::move(handle).error());
        // The file name is the text after the last slash, so "a/b/" has an empty name and is
        // refused.
        auto slash = path.rfind('/');
        std::string file_name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (file_name.empty()) return std::unexpected(error::InvalidPath::make(path, "the path has no file name"));
        DescriptorPtr directory = *handle;
        if (slash != std::string::npos) {
            std::string parent = path.substr(0, slash);
            std::size_t from = 0;
            // Each level is created with mkdirat in the previous one if it is missing, then
            // reopened from the root by its full prefix. For example, "x/y/z.txt" makes "x", opens
            // "x", then makes and opens "x/y".
            while (from <= parent.size()) {
                std::size_t end = parent.find('/', from);
                if (end == std::string::npos) end = parent.size();
                std::string segment = parent.substr(from, end - from);
                if (::mkdirat(directory->fd, segment.c_str(), 0755) != 0 && errno != EEXIST) {
                    return std::unexpected(error::from_io(path, last_error()));
                }
                // Opened from the root, so a link among the levels resolves within it or not at all.
                int fd = open_beneath((*handle)->fd, parent.substr(0, end), O_RDONLY | O_DIRECTORY);
                if (fd < 0) return std::unexpected(error::from_io(path, last_error()));
                directory = std::make_shared<const Descriptor>(fd);
                from = end + 1;
            }
        }
        auto pending = std::make_shared<PendingLocalWrite>();
        pending->directory = std::move(directory);
        pending->file_name = std::move(file_name);
        // A fresh name with the reserved prefix. With O_EXCL, a file that already exists under
        // that name makes the open fail instead of being reused.
        std::string temporary = std::string(path::kReservedPrefix) + local::new_ulid();
        int fd = ::openat(pending->directory->fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
        if (fd < 0) return std::unexpected(halvern::error::Error::from_io_error(last_error()));
        pending->temporary = std::move(temporary);
        pending->file = fd;
        return pending;
    };
    auto started = co_await task::spawn_blocking(std::move(start));
    if (!started) co_return std::unexpected(std::move(started).error());
    std::shared_ptr<PendingLocalWrite> pending = std::move(*started);
    // discard_now runs on a blocking thread. Once it has run, the temporary name is empty, so the
    // destructor only closes what is left.
    auto discard = [pending] { pending->discard_now(); };
    for (;;) {
        auto chunk = co_await body->read();
        if (!chunk) {
            co_await task::spawn_blocking(std::move(discard));
            co_return std::unexpected(std::move(chunk).error());
        }
        // An empty chunk ends the body, as the streams above return one at their end.
        if (chunk->empty()) break;
        // The chunk is copied: the step runs to its end even when this task is dropped meanwhile.
        auto step = [pending, bytes = std::string(*chunk)] { return write_all(pending->file, bytes); };
        std::error_code failed = co_await task::spawn_blocking(std::move(step));
        if (failed) {
            co_await task::spawn_blocking(std::move(discard));
            co_return std::unexpected(halvern::error::Error::from_io_error(failed));
        }
    }
    auto commit = [pending]() -> std::error_code {
        // The data is flushed before the rename, so the target name isn't published before its
        // contents are on disk.
        if (::fsync(pending->file) != 0) return last_error();
        int fd = pending->file;
        // The file is reset before close, so a failing close isn't retried by discard or by the
        // destructor.
        pending->file = -1;
        if (::close(fd) != 0) return last_error();
        if (::renameat(pending->directory->fd, pending->temporary.c_str(), pending->directory->fd,
                       pending->file_name.c_str()) != 0) {
            return last_error();
        }
        // Cleared once the rename has happened, so a failure of the directory fsync below leaves
        // the published file in place.
        pending->temporary.clear();
        // The rename itself is durable only once the directory is.
        if (::fsync(pending->directory->fd) != 0) return last_error();
        return {};
    };
    std::error_code failed = co_await task::spawn_blocking(std::move(commit));
    if (failed) {
        co_await task::spawn_blocking(std::move(discard));
        co_return std::unexpected(halvern::error::Error::from_io_error(failed));
    }
    co_return Result<>();
}

namespace local {

// Encodes 128 bits as 26 characters of a 32-letter alphabet, 5 bits each, with the last character
// taken from the lowest bits. 130 bits of room for 128 means the first character comes from 3 bits
// only. The time fills the top bits, so names made in a later millisecond sort after earlier ones.
std::string new_ulid() {
    static constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    auto millis = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
    std::array<std::uint8_t, 10> random{};
    // A true result from fill_random is taken as failure, and there is no fallback: the process
    // panics.
    if (str::random::fill_random(random)) halvern::panic("the operating system couldn't provide random bytes");
    // Only the low 48 bits of the millisecond time are kept, shifted above the 80 random bits: 48
    // + 80 = 128.
    unsigned __int128 value = static_cast<unsigned __int128>(millis & 0xFFFF'FFFF'FFFFu) << 80;
    for (std::size_t i = 0; i < random.size(); ++i) value |= static_cast<unsigned __int128>(random[i]) << (8 * (9 - i));
    std::string text(26, '0');
    for (std::size_t i = 0; i < 26; ++i) {
        text[25 - i] = kCrockford[static_cast<std::size_t>(value & 31u)];
        value >>= 5;
    }
    return text;
}

}  // namespace local

}  // namespace halvern::storage
