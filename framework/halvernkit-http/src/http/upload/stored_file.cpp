#include "http/upload/stored_file.hpp"

#include <halvern/str/random.hpp>
#include <halvern/task/blocking.hpp>

#include <fmt/format.h>
#include <magic.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace halvern::http::upload::detail {

namespace {

// Writes go to the file in batches of this size, each one call on the blocking pool.
constexpr std::size_t kWriteBatch = std::size_t{256} << 10;

// An open temporary file that is removed unless it was handed on.
class TempFile {
public:
    static std::expected<std::shared_ptr<TempFile>, std::error_code> create(const std::filesystem::path& directory) {
        std::error_code ec;
        std::filesystem::path dir = directory.empty() ? std::filesystem::temp_directory_path(ec) : directory;
        if (ec) return std::unexpected(ec);
        for (int attempt = 0; attempt < 16; ++attempt) {
            auto suffix = str::random::try_random(6);
            if (!suffix) return std::unexpected(suffix.error());
            std::filesystem::path path = dir / ("halvern-upload-" + *suffix);
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) return std::make_shared<TempFile>(fd, std::move(path));
            if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::system_category()));
        }
        return std::unexpected(std::make_error_code(std::errc::file_exists));
    }

    TempFile(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        close();
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    std::error_code write(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return {errno, std::system_category()};
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    std::error_code finish() {
        int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0) return {errno, std::system_category()};
        return {};
    }

    /// The path, now owned by the caller: the file is no longer removed here.
    std::filesystem::path release() noexcept { return std::exchange(path_, {}); }

private:
    void close() noexcept {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

    int fd_;
    std::filesystem::path path_;
};

struct MagicHandle {
    magic_t cookie = nullptr;
    MagicHandle() {
        cookie = ::magic_open(MAGIC_NONE);
        if (cookie != nullptr && ::magic_load(cookie, nullptr) != 0) {
            ::magic_close(cookie);
            cookie = nullptr;
        }
    }
    ~MagicHandle() {
        if (cookie != nullptr) ::magic_close(cookie);
    }
};

// Only signatures count: the heuristics for text and its encodings would "recognise" any text.
constexpr int kSignaturesOnly =
    MAGIC_NO_CHECK_TEXT | MAGIC_NO_CHECK_ENCODING | MAGIC_NO_CHECK_TOKENS | MAGIC_NO_CHECK_JSON | MAGIC_NO_CHECK_CSV;

std::optional<std::string> ask(magic_t cookie, int flags, std::string_view head) {
    if (::magic_setflags(cookie, flags | kSignaturesOnly) != 0) return std::nullopt;
    const char* answer = ::magic_buffer(cookie, head.data(), head.size());
    if (answer == nullptr) return std::nullopt;
    return std::string(answer);
}

error::Error io_error(std::error_code code) { return error::Error::from_io_error(code); }

}  // namespace

std::optional<UploadedFile::Detected> detect(std::string_view head) {
    if (head.empty()) return std::nullopt;
    // A magic cookie is not safe to share between threads, but each one maps the whole signature
    // database (megabytes): one for the process, used under a lock. Detection is short and runs
    // on the blocking pool.
    static MagicHandle magic;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (magic.cookie == nullptr) return std::nullopt;
    auto mime = ask(magic.cookie, MAGIC_MIME_TYPE, head);
    if (!mime || *mime == "application/octet-stream" || *mime == "application/x-empty" || *mime == "inode/x-empty" ||
        mime->starts_with("text/")) {
        return std::nullopt;
    }
    std::string extension = ask(magic.cookie, MAGIC_EXTENSION, head).value_or("???");
    // Several extensions come as "jpeg/jpg/jpe/jfif"; the first is the usual one.
    extension = extension.substr(0, extension.find('/'));
    if (extension == "???") extension.clear();
    return UploadedFile::Detected{std::move(*mime), std::move(extension)};
}

task::Task<Result<File>> store_upload(MultipartReader& reader, std::string_view first, std::string name,
                                      std::optional<std::string> content_type, std::filesystem::path directory) {
    std::string pending(first);
    auto create = [directory = std::move(directory)] { return TempFile::create(directory); };
    auto created = co_await task::spawn_blocking(std::move(create));
    if (!created) {
        co_return std::unexpected(
            error::Error::with_status(500, fmt::format("can't store the upload: {}", created.error().message())));
    }
    std::shared_ptr<TempFile> file = std::move(*created);
    std::string head = pending.substr(0, kDetectionBytes);
    std::uint64_t size = pending.size();
    for (;;) {
        if (pending.size() >= kWriteBatch) {
            // The call holds the file and the bytes itself, so a dropped task can't pull them away
            // from under a write in progress. It hands the emptied buffer back to be filled again:
            // one buffer serves the whole file, and it is freed on the thread that made it.
            auto write = [file, data = std::move(pending)]() mutable {
                std::error_code ec = file->write(data);
                data.clear();
                return std::pair{ec, std::move(data)};
            };
            auto [ec, emptied] = co_await task::spawn_blocking(std::move(write));
            if (ec) co_return std::unexpected(io_error(ec));
            pending = std::move(emptied);
        }
        auto chunk = co_await reader.read_chunk();
        if (!chunk) co_return std::unexpected(std::move(chunk).error());
        if (chunk->empty()) break;
        if (head.size() < kDetectionBytes) head.append(chunk->substr(0, kDetectionBytes - head.size()));
        size += chunk->size();
        pending.append(*chunk);
    }
    auto finish = [file, data = std::move(pending), head = std::move(head)]()
        -> std::pair<std::error_code, std::optional<UploadedFile::Detected>> {
        if (auto ec = file->write(data)) return {ec, std::nullopt};
        if (auto ec = file->finish()) return {ec, std::nullopt};
        return {std::error_code(), detect(head)};
    };
    auto [ec, detected] = co_await task::spawn_blocking(std::move(finish));
    if (ec) co_return std::unexpected(io_error(ec));
    co_return std::make_shared<const UploadedFile>(std::move(name), std::move(content_type), file->release(),
                                                   std::move(detected), size);
}

}  // namespace halvern::http::upload::detail
