#include <halvern/session/file_store.hpp>

#include <halvern/session/session.hpp>
#include <halvern/task/blocking.hpp>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

namespace halvern::session::store {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> temporary_counter{0};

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

Result<> write_file(const fs::path& directory, const std::string& id, const std::string& payload, bool write_as_new) {
    std::error_code error;
    const fs::path target = directory / id;
    if (!write_as_new) {
        bool exists = fs::exists(target, error);
        if (error) return std::unexpected(io_error(error, "check", target));
        if (!exists) return {};
    }
    fs::create_directories(directory, error);
    if (error) return std::unexpected(io_error(error, "create", directory));
    const fs::path temporary =
        directory / fmt::format(".{}.{}.{}.tmp", id, ::getpid(), temporary_counter.fetch_add(1, std::memory_order_relaxed));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            return std::unexpected(io_error(std::make_error_code(std::errc::io_error), "write", temporary));
        }
    }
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
    if (error) return {};
    for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
        if (error) return std::unexpected(io_error(error, "list", directory));
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        // Hidden files stay; stale temporary files of an interrupted write go.
        if (name.starts_with('.') && !name.ends_with(".tmp")) continue;
        auto time = modified(path);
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
    if (!is_valid_id(id)) co_return std::optional<std::string>();
    auto work = [path = directory_ / id, lifetime]() -> std::optional<std::string> {
        auto time = modified(path);
        if (!time || older_than(*time, lifetime)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return text;
    };
    co_return co_await task::spawn_blocking(std::move(work));
}

task::Task<Result<>> FileStore::write(std::string id, std::string payload, std::chrono::seconds,
                                      SessionMetadata, bool write_as_new) {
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
