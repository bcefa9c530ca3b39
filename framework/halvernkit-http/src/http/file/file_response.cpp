/*
 * Serves a file from disk as an HTTP response. `into_response` only stores the FileResponse in a
 * placeholder response; `respond` later resolves the path against the app's base path, turns any
 * method other than GET or HEAD into a plain GET, and runs `serve` on the blocking pool. `serve`
 * reads the file's facts, answers the conditional headers, honours one byte range and streams the
 * body. `respond` then adds the disposition header and, for a file marked `delete_after_send`,
 * chains an on-sent callback that removes it.
 */
#include <halvern/http/file.hpp>

#include "http/http_date.hpp"
#include "storage/file_stream.hpp"

#include <halvern/config/config.hpp>
#include <halvern/http/streamed_body.hpp>
#include <halvern/storage/web.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include <fcntl.h>

namespace halvern::http::file {

namespace {

using response::Response;

// The file's facts, read on the blocking pool.
struct Stat {
    std::uint64_t size = 0;
    // Truncated to whole seconds so that it compares cleanly with HTTP dates, which carry no finer
    // precision.
    std::chrono::sys_seconds modified;
};

// Returns none for a missing path, for anything that is not a regular file (such as a directory),
// or for any error along the way.
std::optional<Stat> stat_file(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
    auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    auto written = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    auto system = std::chrono::file_clock::to_sys(written);
    return Stat{size, std::chrono::floor<std::chrono::seconds>(system)};
}

// The body from `first` on, `length` bytes streamed in 64 KiB chunks, read as it is sent; none
// when the file can't be opened.
std::optional<response::StreamedBody> stream_range(const std::filesystem::path& path, std::uint64_t first,
                                                   std::uint64_t length) {
    // `O_CLOEXEC` keeps the descriptor out of child processes. The shared Descriptor owns the
    // descriptor from this point on.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto file = std::make_shared<const storage::detail::Descriptor>(fd);
    std::shared_ptr<body::Stream> stream =
        storage::web::stream_stored_file(storage::detail::file_stream(std::move(file), first), 0, length);
    return response::StreamedBody{std::move(stream), length};
}

// The whole text must be digits. Empty text, a sign, trailing characters or an overflow all yield
// none.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Both ends are inclusive byte offsets.
struct Range {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
struct Unsatisfiable {};

// One "bytes=" range; several ranges, or a header that doesn't parse, are ignored (the whole
// file is sent), as a server may.
std::variant<std::monostate, Range, Unsatisfiable> parse_range(std::string_view header, std::uint64_t size) {
    if (!header.starts_with("bytes=")) return std::monostate{};
    header.remove_prefix(6);
    if (header.find(',') != std::string_view::npos) return std::monostate{};
    auto dash = header.find('-');
    if (dash == std::string_view::npos) return std::monostate{};
    std::string_view from = header.substr(0, dash);
    std::string_view to = header.substr(dash + 1);
    if (from.empty()) {
        auto suffix = number(to);
        if (!suffix) return std::monostate{};
        // A zero-length suffix, or any suffix on an empty file, selects no bytes.
        if (*suffix == 0 || size == 0) return Unsatisfiable{};
        std::uint64_t length = std::min(*suffix, size);
        return Range{size - length, size - 1};
    }
    auto first = number(from);
    if (!first) return std::monostate{};
    // For an empty file, 0 is only a placeholder: every `first` is at least the size, so the range
    // is unsatisfiable.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        auto end = number(to);
        if (!end || *end < *first) return std::monostate{};
        last = std::min(*end, last);
    }
    if (*first >= size) return Unsatisfiable{};
    return Range{*first, last};
}

// What the conditional headers make of the request: a 304 or 412 answer, or none to go on.
std::optional<std::uint16_t> precondition(const request::Request& request, const Stat& stat, bool get_or_head) {
    const headers::HeaderMap& headers = request.headers();
    if (auto since = headers::text(headers, "if-unmodified-since")) {
        if (auto at = http::detail::parse_http_date(*since); at && stat.modified > *at) return 412;
    }
    if (auto since = headers::text(headers, "if-modified-since"); since && get_or_head) {
        if (auto at = http::detail::parse_http_date(*since); at && stat.modified <= *at) return 304;
    }
    return std::nullopt;
}

// Wraps any existing on-sent callback: the previous one runs first, then the file is removed.
// Inside a runtime the removal is spawned on the blocking pool; outside one it runs inline.
void remove_on_sent(Response& response, std::filesystem::path path) {
    auto previous = response.take_on_sent();
    response.set_on_sent([previous = std::move(previous), path = std::move(path)](bool sent) {
        if (previous) previous(sent);
        // Sent or dropped, the file goes once the answer is done with it.
        if (task::Runtime::try_current() != nullptr) {
            (void)task::spawn(delete_sent_file(path));
        } else {
            delete_sent_file_now(path);
        }
    });
}

// `response` is none when the file cannot be read. `whole_success` is set only when the full file
// body is attached, and not for a precondition answer, a HEAD request or a range.
struct Served {
    std::optional<Response> response;
    bool whole_success = false;
};

// Runs on the blocking pool. It returns an empty Served when the file cannot be stat'd or opened,
// and `respond` then yields none.
Served serve(const request::Request& request, const std::filesystem::path& path, bool head) {
    std::optional<Stat> stat = stat_file(path);
    if (!stat) return {};
    bool get_or_head = request.method() == "GET" || request.method() == "HEAD";
    Response response(200);
    // These headers are set before the preconditions are checked, so 304 and 412 answers carry
    // them too.
    response.set_header("accept-ranges", "bytes");
    response.set_header("last-modified", http::detail::format_http_date(stat->modified));
    if (auto status = precondition(request, *stat, get_or_head)) {
        response.set_status(*status);
        return {std::move(response), false};
    }
    response.set_header("content-type", std::string(content_type_for(path)));
    Range range{0, stat->size == 0 ? 0 : stat->size - 1};
    bool partial = false;
    if (auto header = headers::text(request.headers(), "range"); header && get_or_head) {
        bool fresh = true;
        // If-Range must hold a date at or after the file's modification time. Any other value,
        // such as an unparsable one, sends the whole file instead of the range.
        if (auto if_range = headers::text(request.headers(), "if-range")) {
            auto at = http::detail::parse_http_date(*if_range);
            fresh = at && stat->modified <= *at;
        }
        if (fresh) {
            auto parsed = parse_range(*header, stat->size);
            if (std::holds_alternative<Unsatisfiable>(parsed)) {
                response.set_status(416);
                response.headers().remove("content-type");
                response.set_header("content-range", fmt::format("bytes */{}", stat->size));
                return {std::move(response), false};
            }
            if (const Range* wanted = std::get_if<Range>(&parsed)) {
                range = *wanted;
                partial = true;
                response.set_status(206);
                response.set_header("content-range", fmt::format("bytes {}-{}/{}", range.first, range.last, stat->size));
            }
        }
    }
    std::uint64_t length = stat->size == 0 ? 0 : range.last - range.first + 1;
    // HEAD reports the length without opening the file.
    if (head) {
        response.set_header("content-length", std::to_string(length));
        return {std::move(response), false};
    }
    auto body = stream_range(path, range.first, length);
    if (!body) return {};
    // The file is opened even when the length is 0, so an unreadable file still fails, but a body
    // is attached only when there are bytes to send.
    if (length > 0) response.extensions().insert(std::move(*body));
    response.set_header("content-length", std::to_string(length));
    return {std::move(response), !partial};
}

}  // namespace

// Inline display with no name and no deletion after sending.
FileResponse FileResponse::show(std::filesystem::path path) { return FileResponse{std::move(path), {}, false, false}; }

FileResponse FileResponse::download(std::filesystem::path path, std::optional<std::string> name) {
    return FileResponse{std::move(path), std::move(name), true, false};
}

// The returned 200 is only a carrier for the FileResponse in its extensions; the real answer is
// built later by `respond`.
Response FileResponse::into_response() && {
    Response response(200);
    response.extensions().insert(std::move(*this));
    return response;
}

task::Task<std::optional<Response>> FileResponse::respond(const request::Request& request) const {
    bool head = request.method() == "HEAD";
    std::shared_ptr<const config::Config> config = request.config();
    // Without a config, paths are resolved against the current directory. With `operator/`, an
    // absolute `path` replaces the base entirely.
    std::filesystem::path base = config ? config->app.base_path : std::filesystem::path(".");
    std::filesystem::path resolved = base / path;
    // Any other method (a form answered with a file) gets the whole file: its conditions and
    // ranges are for the resource it posted to.
    request::Request head_copy = request.copy_head();
    if (!head && request.method() != "GET") {
        head_copy.set_method("GET");
        for (std::string_view name :
             {"range", "if-range", "if-match", "if-none-match", "if-modified-since", "if-unmodified-since"}) {
            head_copy.headers().remove(name);
        }
    }
    // The lambda captures locals by reference; they stay alive until the awaited blocking task
    // finishes.
    auto work = [&head_copy, &resolved, head] { return serve(head_copy, resolved, head); };
    Served served = co_await task::spawn_blocking(std::move(work));
    if (!served.response) co_return std::nullopt;
    Response response = std::move(*served.response);
    if (auto disposition = disposition_header(*this)) response.set_header("content-disposition", std::move(*disposition));
    // Only 2xx answers to non-HEAD requests delete the file, and 206 counts as one. A 304, 412 or
    // 416 answer leaves the file in place.
    if (delete_after_send && !head && response.status() >= 200 && response.status() <= 299) {
        remove_on_sent(response, std::move(resolved));
    }
    co_return response;
}

void report_delete_result(const std::filesystem::path& path, std::error_code error) {
    // A file that is already gone is not reported; any other failure is logged as a warning.
    if (!error || error == std::errc::no_such_file_or_directory) return;
    trace::message(trace::Level::warn, "halvern::http::file", "a file sent with `delete_after_send` couldn't be deleted",
                   {{"path", path.string()}, {"error", error.message()}});
}

void delete_sent_file_now(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    report_delete_result(path, error);
}

// Moves the removal onto the blocking pool so the filesystem call does not run on the async
// runtime's threads.
task::Task<void> delete_sent_file(std::filesystem::path path) {
    auto work = [path = std::move(path)] { delete_sent_file_now(path); };
    co_await task::spawn_blocking(std::move(work));
}

}  // namespace halvern::http::file
