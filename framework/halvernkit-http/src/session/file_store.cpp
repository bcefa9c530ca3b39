/*
 * Keeps each session as one file, named by its id, in a directory, and runs every filesystem call
 * on a blocking pool through `task::spawn_blocking`. Ids are checked before they become part of a
 * path. A write goes to a uniquely named, owner-only temporary file that is then renamed over the
 * target, so a reader sees either the old file or the whole new one. Expiry is judged from the
 * file's modification time against the lifetime, both when reading and when `clean_expired` sweeps
 * the folder.
 */
#include <halvern/session/file_store.hpp>

#include <halvern/session/session.hpp>
#include <halvern/task/blocking.hpp>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvern::session::store {

namespace fs = std::filesystem;

namespace {

// Shared by every store in the process. Together with the pid it keeps temporary names distinct
// across concurrent writes of the same id; relaxed order is enough because only uniqueness
// matters.
std::atomic<std::uint64_t> temporary_counter{0};

// Any error, including a missing file, gives nullopt, which callers treat as no session. The file
// clock is converted to the system clock so the result can be compared by `older_than`.
std::optional<std::chrono::system_clock::time_point> modified(const fs::path& path) {
    std::error_code error;
    fs::file_time_type time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(time));
}

error::Error io_error(const std::error_code& code, std::string_view what, const fs::path& path) {
    return error::Error::from_io_error(code).context(fmt::format("failed to {} `{}`", what, path.string()));
}

// Ids come from the session middleware, which accepts only letters and digits; checked again
// here, since the id becomes part of a path.
error::Error invalid_id() { return error::Error::msg("a session id must be 40 ASCII letters or digits"); }

// Session files hold session ids and whom they sign in, so the folders made for them and the files
// are their owner's alone (0700 and 0600, whatever the umask lets through); a folder that exists
// keeps its mode.
std::error_code create_private_directories(const fs::path& directory) {
    std::error_code error;
    // An empty path or an existing directory needs nothing. Any other case falls through to mkdir,
    // whose errno decides the outcome.
    if (directory.empty() || fs::is_directory(directory, error)) return {};
    // Parents are created first, recursing until the root or a path that is its own parent, and
    // each created level gets 0700.
    if (directory.has_relative_path() && directory.parent_path() != directory) {
        if (std::error_code parent = create_private_directories(directory.parent_path())) return parent;
    }
    // EEXIST is accepted, so a folder created concurrently by another writer is not a failure.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    return {};
}

std::error_code write_private_file(const fs::path& path, std::string_view payload) {
    // O_EXCL with O_NOFOLLOW refuses an existing file or symlink at the temporary name. The 0600
    // mode applies only because the file is newly created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code failed;
    while (!payload.empty()) {
        const ssize_t written = ::write(fd, payload.data(), payload.size());
        // A write interrupted by a signal is retried. A short write advances the view, and the
        // loop continues until every byte is written.
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            failed = {errno, std::generic_category()};
            break;
        }
        payload.remove_prefix(static_cast<std::size_t>(written));
    }
    // A close error is kept only when the writes themselves succeeded, so the first failure is the
    // one reported.
    if (::close(fd) != 0 && !failed) failed = {errno, std::generic_category()};
    return failed;
}

Result<> write_file(const fs::path& directory, const std::string& id, const std::string& payload, bool write_as_new) {
    std::error_code error;
    const fs::path target = directory / id;
    // An update never recreates a file that expiry or `destroy` removed, and a missing target
    // succeeds with nothing written. Only a new or regenerated session (`write_as_new`) may create
    // a file.
    if (!write_as_new) {
        bool exists = fs::exists(target, error);
        if (error) return std::unexpected(io_error(error, "check", target));
        if (!exists) return {};
    }
    error = create_private_directories(directory);
    if (error) return std::unexpected(io_error(error, "create", directory));
    const fs::path temporary =
        directory / fmt::format(".{}.{}.{}.tmp", id, ::getpid(), temporary_counter.fetch_add(1, std::memory_order_relaxed));
    if (std::error_code written = write_private_file(temporary, payload)) {
        fs::remove(temporary, error);
        return std::unexpected(io_error(written, "write", temporary));
    }
    // On POSIX, rename replaces the target atomically, so concurrent readers never see a
    // half-written file.
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(io_error(error, "rename", temporary));
    }
    return {};
}

Result<> clean(const fs::path& directory, std::chrono::seconds lifetime) {
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    // A folder that can't be opened, such as one no write has created yet, counts as nothing to
    // clean.
    if (error) return {};
    for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
        if (error) return std::unexpected(io_error(error, "list", directory));
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        // Hidden files stay; stale temporary files of an interrupted write go.
        if (name.starts_with('.') && !name.ends_with(".tmp")) continue;
        auto time = modified(path);
        // A file that vanished or can't be stat'ed is skipped. Removal errors are ignored, so one
        // file can't stop the sweep.
        if (!time) continue;
        if (older_than(*time, lifetime)) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
    if (error) return std::unexpected(io_error(error, "list", directory));
    return {};
}

}  // namespace

task::Task<Result<std::optional<std::string>>> FileStore::read(std::string id, std::chrono::seconds lifetime) {
    // A malformed id reads as no session rather than an error, and it never reaches the
    // filesystem.
    if (!is_valid_id(id)) co_return std::optional<std::string>();
    auto work = [path = directory_ / id, lifetime]() -> std::optional<std::string> {
        auto time = modified(path);
        // An expired file reads as missing even before the sweep deletes it.
        if (!time || older_than(*time, lifetime)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only a hard stream error discards the text; reaching the end of the file does not set
        // `bad`.
        if (in.bad()) return std::nullopt;
        return text;
    };
    co_return co_await task::spawn_blocking(std::move(work));
}

task::Task<Result<>> FileStore::write(std::string id, std::string payload, std::chrono::seconds,
                                      SessionMetadata, bool write_as_new) {
    // Unlike read and destroy, writing with a malformed id is an error.
    if (!is_valid_id(id)) co_return std::unexpected(invalid_id());
    auto work = [directory = directory_, id = std::move(id), payload = std::move(payload), write_as_new] {
        return write_file(directory, id, payload, write_as_new);
    };
    co_return co_await task::spawn_blocking(std::move(work));
}

task::Task<Result<>> FileStore::destroy(std::string id) {
    if (!is_valid_id(id)) co_return Result<>{};
    auto work = [path = directory_ / id]() -> Result<> {
        std::error_code error;
        fs::remove(path, error);
        // Removing a file that is already gone succeeds, so destroying twice is harmless.
        if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(io_error(error, "remove", path));
        return {};
    };
    co_return co_await task::spawn_blocking(std::move(work));
}

task::Task<Result<>> FileStore::clean_expired(std::chrono::seconds lifetime) {
    auto work = [directory = directory_, lifetime] { return clean(directory, lifetime); };
    co_return co_await task::spawn_blocking(std::move(work));
}

}  // namespace halvern::session::store
