/*
 * Reads, edits and writes the `.env` text that key:generate changes. read_base gives the text of
 * `.env`, else `.env.example`, else empty. with_key puts the new `APP_KEY=` line in and parses the
 * result again to confirm it. replace then writes the text through a temporary file renamed over
 * the target, following symbolic links and keeping an existing file's owner, group and mode.
 */
#include <halvern/foundation/commands/env_file.hpp>

#include <halvern/config/dotenv.hpp>
#include <halvern/str/utf8.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace halvern::foundation::commands::env_file {
namespace {

namespace fs = std::filesystem;
namespace dotenv = config::dotenv;
using error::Error;

// with_key strips this prefix before splitting lines, so the rewritten text no longer starts with
// it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Returned when APP_KEY already holds a non-empty value and force is not set.
constexpr std::string_view kKeySetRefusal =
    "an application key is already set; pass `--force` to replace it, which signs out every visitor and "
    "makes existing encrypted data unreadable unless the old key is in `APP_PREVIOUS_KEYS`";
// Returned when the rewritten text fails to parse, or parses to an APP_KEY other than the new key.
constexpr std::string_view kCheckRefusal =
    "failed to set the key: write `APP_KEY=` on a line of its own in `.env`, and try again";

// The edit looks at the file's text only; a `$NAME` reference never reads the process.
const dotenv::ProcessLookup& no_process() {
    // Built once on first use; it reports every name as unset.
    static const dotenv::ProcessLookup lookup = [](std::string_view) { return std::optional<std::string>{}; };
    return lookup;
}

// None when the file doesn't exist.
Result<std::optional<std::string>> read_text(const fs::path& path) {
    // Binary mode keeps the bytes as stored, including any \r, which split_lines removes later.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int err = errno;
        std::error_code ec;
        // A failed open counts as a missing file only when exists says so without an error of its
        // own; anything else is an I/O error, with EIO used when errno is zero.
        if (!fs::exists(path, ec) && !ec) return std::optional<std::string>{};
        return std::unexpected(Error::from_io_error(std::error_code(err ? err : EIO, std::generic_category()))
                                   .context("failed to read `.env`"));
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        return std::unexpected(Error::from_io_error(std::make_error_code(std::errc::io_error))
                                   .context("failed to read `.env`"));
    }
    std::string text = std::move(buffer).str();
    // Text that is not valid UTF-8 is refused before any edit, reported as an illegal byte
    // sequence.
    if (!str::utf8::is_valid(text)) {
        return std::unexpected(Error::from_io_error(std::make_error_code(std::errc::illegal_byte_sequence))
                                   .context("failed to read `.env`"));
    }
    return std::optional<std::string>{std::move(text)};
}

// Splits on \n and drops one \r before it; a final \n adds no empty line. E.g. "A=1\r\nB=2\n"
// gives ["A=1", "B=2"].
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Error io_failure(int err, std::string_view what) {
    return Error::from_io_error(std::error_code(err, std::generic_category())).context(std::string(what));
}

constexpr std::string_view kWriteFailure = "failed to write `.env`";

// The file `path` names once the symbolic links it ends in are followed, so that an edit changes
// the file a link shares rather than replacing the link; a link to nothing names the file it
// would create.
Result<fs::path> resolve_links(const fs::path& path) {
    // After 40 hops the chain fails with ELOOP, so a cycle of links ends.
    constexpr int kMaxLinks = 40;
    fs::path target = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0) {
            // A missing path, such as the destination of a dangling link, is returned as the file
            // to create.
            if (errno == ENOENT) return target;
            return std::unexpected(io_failure(errno, kWriteFailure));
        }
        if (!S_ISLNK(info.st_mode)) return target;
        std::error_code ec;
        fs::path link = fs::read_symlink(target, ec);
        if (ec) return std::unexpected(io_failure(ec.value(), kWriteFailure));
        // A relative link is resolved against the directory holding the link, not the working
        // directory.
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return std::unexpected(io_failure(ELOOP, kWriteFailure));
}

}  // namespace

// The first file that exists wins even when empty, and a read error on `.env` stops the search
// instead of falling back to the example.
Result<std::string> read_base(const fs::path& directory) {
    for (const char* name : {".env", ".env.example"}) {
        auto text = read_text(directory / name);
        if (!text) return std::unexpected(std::move(text).error());
        if (*text) return std::move(**text);
    }
    // With neither file present the text is empty, so with_key produces a file holding only the
    // key line.
    return std::string{};
}

std::expected<std::string, std::string> with_key(std::string_view base, std::string_view key, bool force) {
    auto pairs = dotenv::parse(base, no_process());
    if (!pairs) return std::unexpected(fmt::format("failed to read `.env`: {}", pairs.error()));
    auto current = dotenv::value_of(*pairs, "APP_KEY");
    // An empty `APP_KEY=` counts as unset and is replaced without force.
    if (current && !current->empty() && !force) return std::unexpected(std::string(kKeySetRefusal));

    std::string new_line = fmt::format("APP_KEY={}", key);
    if (base.starts_with(kBom)) base.remove_prefix(kBom.size());
    std::vector<std::string_view> lines = split_lines(base);
    bool replaced = false;
    std::string result;
    for (std::string_view line : lines) {
        // Every line that assigns only APP_KEY is rewritten, so duplicate key lines all get the
        // new key; every output line ends in \n.
        bool is_key_line = dotenv::assigns_only(line, "APP_KEY");
        replaced = replaced || is_key_line;
        result.append(is_key_line ? std::string_view(new_line) : line);
        result.push_back('\n');
    }
    // Without such a line the key goes first and the text follows unchanged, e.g. "A=1" becomes
    // "APP_KEY=k\nA=1".
    if (!replaced) result = fmt::format("{}\n{}", new_line, base);

    auto check = dotenv::parse(result, no_process());
    // Any result that does not read back as exactly the new key stops here, before anything is
    // written.
    if (!check || dotenv::value_of(*check, "APP_KEY") != std::optional<std::string>(std::string(key))) {
        return std::unexpected(std::string(kCheckRefusal));
    }
    return result;
}

Result<> replace(const fs::path& path, std::string_view text) {
    auto resolved = resolve_links(path);
    if (!resolved) return std::unexpected(std::move(resolved).error());
    const fs::path& target = *resolved;

    // A new file is its owner's alone; an existing one keeps its owner, group and mode.
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat existing {};
    // stat follows links, but target is already the end of the chain.
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return std::unexpected(io_failure(errno, kWriteFailure));
    if (exists) {
        // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        mode = existing.st_mode & 07777;
        // Write bits are what says the file may change, also for a user that could ignore them.
        if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            return std::unexpected(Error::msg("`.env` is read-only; make it writable to set the key")
                                       .context(std::string(kWriteFailure)));
        }
        // AT_EACCESS checks with the effective IDs, the same ones the later write uses.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return std::unexpected(io_failure(errno, kWriteFailure));
        }
    }

    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The temporary file sits beside the target so the rename stays within one directory; mkstemp
    // replaces the Xs, e.g. `.env.tmp-` plus six characters.
    std::string tmpl = (dir / (target.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::unexpected(io_failure(errno, kWriteFailure));
    // Failures up to fsync close and remove the temporary file through this lambda, so none is
    // left behind.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return std::unexpected(io_failure(err, kWriteFailure));
    };
    // fchown runs only when the owner or group differs from the process's effective IDs.
    if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        return fail(errno);
    }
    if (::fchmod(fd, mode) != 0) return fail(errno);
    std::size_t written = 0;
    // write may take fewer bytes than asked; the loop resumes at the offset and retries after
    // EINTR.
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        written += static_cast<std::size_t>(n);
    }
    // Flushing before the rename keeps the new name from pointing at unwritten data after a crash.
    if (::fsync(fd) != 0) return fail(errno);
    // Handled apart from fail so the descriptor is not closed a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return std::unexpected(io_failure(err, kWriteFailure));
    }
    // rename swaps the target in one step, so readers see either the old text or the new, never
    // part of it.
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return std::unexpected(io_failure(err, kWriteFailure));
    }
    // The rename is durable once the directory is on disk too; the new text is in place either way.
    if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
        (void)::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

}  // namespace halvern::foundation::commands::env_file
