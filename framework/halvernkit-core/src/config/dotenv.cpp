/*
 * Loads a `.env` file by reading it whole, requiring UTF-8, dropping a leading byte order mark and
 * parsing it into ordered name-value pairs with parse_lines. A missing file gives none rather than
 * an error. Read, encoding and parse failures each become one message naming the path, and for a
 * parse failure also the line number and key. References in values resolve through a
 * ProcessLookup, and process_lookup() reads the real process environment.
 */
#include <halvern/config/dotenv.hpp>

#include <halvern/str/utf8.hpp>

#include "config/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace halvern::config::dotenv {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The whole file, none when it doesn't exist, or the operating system's reason.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs started through exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as absent; any other open failure, such as a permission error, is
        // returned as an error.
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(std::string(std::strerror(errno)));
    }
    std::string content;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried instead of failing the load.
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(error)));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

// The key of a rejected line: the line up to its first "=" read as an assignment.
std::optional<std::string> key_of_line(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // Only the text through the `=` is parsed, so a bad value can't hide the key: for the line
    // `A="x`, the text `A=` parses to key A.
    auto pairs = parse_lines(line.substr(0, equals + 1), ProcessLookup());
    if (!pairs || pairs->empty()) return std::nullopt;
    return pairs->front().first;
}

}  // namespace

ProcessLookup process_lookup() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        // A variable whose value isn't valid UTF-8 is treated as unset.
        if (value == nullptr || !str::utf8::is_valid(value)) return std::nullopt;
        return std::string(value);
    };
}

std::expected<env::Pairs, std::string> parse(std::string_view text, const ProcessLookup& process) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    auto pairs = parse_lines(text, process);
    if (!pairs) return std::unexpected(describe_line_error(text, pairs.error()));
    return std::move(*pairs);
}

std::string describe_line_error(std::string_view text, const Rejection& rejection) {
    // The parser says where the rejected text starts. Searching for the text instead would name the
    // wrong line when the same text also appears earlier (in a comment, or quoted where it is fine).
    std::size_t at = rejection.offset;
    // If the offset doesn't point at the rejected text, the first occurrence of that text is used
    // instead.
    if (at > text.size() || text.substr(at, rejection.text.size()) != rejection.text) {
        at = text.find(rejection.text);
        if (at == std::string_view::npos) return "a line is invalid";
    }
    const auto previous_feed = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const std::size_t start = previous_feed == std::string_view::npos ? 0 : previous_feed + 1;
    const auto number = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n');
    const auto feed = text.find('\n', start);
    const std::string_view line =
        unicode::trim_start(text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start));
    if (auto key = key_of_line(line)) return fmt::format("line {} (`{}`) is invalid", number, *key);
    return fmt::format("line {} is invalid", number);
}

std::expected<std::optional<env::Pairs>, std::string> load(const std::filesystem::path& path,
                                                           const ProcessLookup& process) {
    auto content = read_file(path);
    if (!content)
        return std::unexpected(fmt::format("`{}` can't be read: {}", path.string(), content.error()));
    if (!*content) return std::nullopt;
    if (!str::utf8::is_valid(**content))
        return std::unexpected(
            fmt::format("`{}` can't be read: stream did not contain valid UTF-8", path.string()));
    auto pairs = parse(**content, process);
    if (!pairs) return std::unexpected(fmt::format("`{}`: {}", path.string(), pairs.error()));
    return std::optional<env::Pairs>(std::move(*pairs));
}

std::optional<std::string> value_of(const env::Pairs& pairs, std::string_view name) {
    // The first pair with the name wins, even when a later line assigns it again.
    for (const auto& [key, value] : pairs)
        if (key == name) return value;
    return std::nullopt;
}

bool assigns_only(std::string_view text, std::string_view name) {
    // References don't matter to the answer, so the process environment isn't consulted.
    auto pairs = parse(text, ProcessLookup());
    return pairs && pairs->size() == 1 && pairs->front().first == name;
}

}  // namespace halvern::config::dotenv
