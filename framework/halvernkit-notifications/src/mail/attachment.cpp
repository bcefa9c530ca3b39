/*
 * Fetches an email attachment's bytes from one of four sources: bytes already held, a file under
 * the application's base path, a storage disk, or an HTTP download. `read` charges each fetch
 * against a byte budget the caller passes by reference, so several attachments read with one
 * budget share a single cap, while `bytes` starts a fresh budget of `kLimit`. `resolve` replaces a
 * non-URL source with held bytes and pins the file name first, so a later send doesn't fetch
 * again; URL sources stay links. Names fall back to the source's last path segment and types to an
 * extension lookup, and `Base64` carries held bytes through JSON as base64 text.
 */
#include <halvern/mail/attachment.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/crypt/base64.hpp>
#include <halvern/error/dyn_error.hpp>
#include <halvern/http/client/attachment.hpp>
#include <halvern/http/client/pending.hpp>
#include <halvern/http/client/stream.hpp>
#include <halvern/json/value.hpp>
#include <halvern/overloaded.hpp>
#include <halvern/storage/disk.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/manager.hpp>
#include <halvern/task/blocking.hpp>

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace halvern::mail::attachment {
namespace {

using namespace std::chrono_literals;

// Bounds each whole download request, including streaming the body.
constexpr auto kDownloadTimeout = 30s;

// Takes the text after the last '/', or all of it when there is none; an empty result becomes
// "attachment". For example "reports/q1.pdf" gives "q1.pdf", while "reports/" and "" both give
// "attachment".
std::string last_segment(std::string_view text) {
    auto slash = text.rfind('/');
    std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    return last.empty() ? std::string("attachment") : std::string(last);
}

// Held bytes have no source name, so they yield "" and `last_segment` turns that into
// "attachment".
std::string source_text(const Source& source) {
    return std::visit(Overloaded{
                          [](const FromBytes&) { return std::string(); },
                          [](const FromPath& file) {
                              std::string name = std::filesystem::path(file.path).filename().string();
                              return name;
                          },
                          [](const FromStorage& stored) { return stored.path; },
                          [](const FromUrl& link) {
                              // The query and fragment are dropped before the name is taken, so a
                              // URL ending in "/report.pdf?v=2" names the file "report.pdf".
                              return std::string(link.url.substr(0, link.url.find_first_of("?#")));
                          },
                      },
                      source.kind);
}

// Read failures carry status 500 and name the full path in their context.
error::Error unreadable(const std::filesystem::path& path, std::error_code code) {
    return error::Error::make_with_status(500, error::IoError{code}).context(fmt::format("couldn't read the attachment `{}`", path.string()));
}

// The file whole, unless its size is over `limit`. Runs on the blocking pool.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit) {
    // The size is read before opening so an oversized file fails without reading any of it.
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    if (code) return std::unexpected(unreadable(path, code));
    if (size > limit) return std::unexpected(over_limit(path.string()));
    std::ifstream in(path, std::ios::binary);
    // A stream that won't open gives no error code, so it is reported as permission denied.
    if (!in) return std::unexpected(unreadable(path, std::make_error_code(std::errc::permission_denied)));
    std::string data;
    // Reads the size seen earlier, then trims to what was really read, in case the file shrank
    // meanwhile.
    data.resize(static_cast<std::size_t>(size));
    in.read(data.data(), static_cast<std::streamsize>(size));
    data.resize(static_cast<std::size_t>(in.gcount()));
    // A file that grew since its size was read is read to its end, for the budget to judge.
    if (in.good()) data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The result may be larger than `limit` if the file grew; `Attachment::read` checks the budget
    // again afterwards.
    if (in.bad()) return std::unexpected(unreadable(path, std::make_error_code(std::errc::io_error)));
    return data;
}

task::Task<Result<std::string>> read_path(const FromPath& file, std::uint64_t limit) {
    // The path is joined to the application's base path; by `std::filesystem` rules an absolute
    // `file.path` replaces the base instead.
    std::filesystem::path path = config::current()->app.base_path / file.path;
    // The lambda holds its own copies of the path and limit, since it runs on the blocking pool
    // rather than in this coroutine.
    auto work = [path, limit] { return read_file(path, limit); };
    co_return co_await task::spawn_blocking(std::move(work));
}

// Walks the whole cause chain, so a `TooLarge` wrapped under other errors is still found.
bool is_too_large(const error::Error& error) {
    for (const error::DynError* link = &error.cause(); link != nullptr; link = link->source()) {
        if (link->is<storage::error::TooLarge>()) return true;
    }
    return false;
}

// Uses the named disk, or the default disk when none is given; a failed disk lookup is returned
// unchanged.
task::Task<Result<std::string>> read_stored(const FromStorage& stored, std::uint64_t limit) {
    auto disk = stored.disk ? storage::disk(*stored.disk) : storage::default_disk();
    if (!disk) co_return std::unexpected(std::move(disk).error());
    auto reading = (*disk)->read_to_bytes(stored.path, limit);
    Result<std::string> read = co_await std::move(reading);
    // A disk's own size refusal is replaced by `over_limit` so every source reports the same 413
    // error, naming the stored path.
    if (!read && is_too_large(read.error())) co_return std::unexpected(over_limit(stored.path));
    co_return read;
}

task::Task<Result<std::string>> download(const FromUrl& link, std::uint64_t limit, std::string name) {
    // `error_for_status` makes a non-2xx answer an error here, before any body is read.
    auto streaming = http::client::pending::get(link.url).timeout(kDownloadTimeout).error_for_status().stream();
    http::client::Result<http::client::stream::StreamedResponse> response = co_await std::move(streaming);
    if (!response) co_return std::unexpected(error::Error::make(std::move(response).error()));
    // A declared length over the limit fails before reading the body; only a fully numeric header
    // counts. With limit 1000, "2000" fails here, while "2000x" is ignored and the chunk check
    // below decides.
    if (auto length = response->header("content-length")) {
        std::uint64_t declared = 0;
        auto [end, failure] = std::from_chars(length->data(), length->data() + length->size(), declared);
        if (failure == std::errc() && end == length->data() + length->size() && declared > limit) {
            co_return std::unexpected(over_limit(name));
        }
    }
    std::string buffer;
    // Chunks are gathered until `next_chunk` yields none; a chunk that would push the total past
    // the limit fails before it is appended, e.g. 900 bytes held plus a 200-byte chunk against
    // 1000.
    while (true) {
        auto next = response->next_chunk();
        http::client::Result<std::optional<std::string>> chunk = co_await std::move(next);
        if (!chunk) co_return std::unexpected(error::Error::make(std::move(chunk).error()));
        if (!*chunk) break;
        if (buffer.size() + (*chunk)->size() > limit) co_return std::unexpected(over_limit(name));
        buffer += **chunk;
    }
    co_return buffer;
}

}  // namespace

// Status 413, naming the attachment whose bytes crossed the budget.
error::Error over_limit(std::string_view name) {
    return error::Error::with_status(413, fmt::format("the attachment `{}` would take the email's attachments over 25 MiB", name));
}

// The bytes go into a shared const string, so copies of the attachment share one buffer.
Attachment Attachment::from_bytes(std::string bytes) {
    return Attachment(Source{FromBytes{Base64{std::make_shared<const std::string>(std::move(bytes))}}});
}
Attachment Attachment::from_path(std::string path) { return Attachment(Source{FromPath{std::move(path)}}); }
Attachment Attachment::from_storage(std::optional<std::string> disk, std::string path) {
    return Attachment(Source{FromStorage{std::move(disk), std::move(path)}});
}
Attachment Attachment::from_url(std::string url) { return Attachment(Source{FromUrl{std::move(url)}}); }

// The builders take an rvalue and move the attachment on, for chaining on a temporary.
Attachment Attachment::named(std::string name) && {
    name_ = std::move(name);
    return std::move(*this);
}
Attachment Attachment::with_content_type(std::string content_type) && {
    content_type_ = std::move(content_type);
    return std::move(*this);
}
Attachment Attachment::with_content_id(std::string content_id) && {
    content_id_ = std::move(content_id);
    return std::move(*this);
}

std::string Attachment::file_name() const {
    if (name_) return *name_;
    return last_segment(source_text(source_));
}

// An explicit type wins; otherwise the derived file name's extension is looked up, with
// "application/octet-stream" when it is unknown.
std::string Attachment::content_type() const {
    if (content_type_) return *content_type_;
    std::optional<std::string_view> type = http::client::attachment::mime_for_extension(file_name());
    return type ? std::string(*type) : std::string("application/octet-stream");
}

// Only URL sources have one; the view points into this attachment's source.
std::optional<std::string_view> Attachment::url() const noexcept {
    if (const auto* link = std::get_if<FromUrl>(&source_.kind)) return std::string_view(link->url);
    return std::nullopt;
}

// Every source, held bytes included, is charged to `budget`; path, storage and download also get
// the budget as their limit so they can stop early.
task::Task<Result<Bytes>> Attachment::read(std::uint64_t& budget) const {
    Bytes bytes;
    if (const auto* held = std::get_if<FromBytes>(&source_.kind)) {
        bytes = held->data.bytes;
    } else {
        Result<std::string> fetched;
        if (const auto* file = std::get_if<FromPath>(&source_.kind)) {
            auto reading = read_path(*file, budget);
            fetched = co_await std::move(reading);
        } else if (const auto* stored = std::get_if<FromStorage>(&source_.kind)) {
            auto reading = read_stored(*stored, budget);
            fetched = co_await std::move(reading);
        } else {
            auto reading = download(std::get<FromUrl>(source_.kind), budget, file_name());
            fetched = co_await std::move(reading);
        }
        if (!fetched) co_return std::unexpected(std::move(fetched).error());
        bytes = std::make_shared<const std::string>(std::move(*fetched));
    }
    // Only a successful read is charged. With a budget of 1000, a 600-byte attachment leaves 400,
    // so a following 500-byte one fails here.
    if (bytes->size() > budget) co_return std::unexpected(over_limit(file_name()));
    budget -= bytes->size();
    co_return bytes;
}

task::Task<Result<Bytes>> Attachment::bytes() const {
    // A budget private to this call, so the limit applies to this attachment alone.
    std::uint64_t budget = kLimit;
    auto reading = read(budget);
    co_return co_await std::move(reading);
}

task::Task<Result<>> Attachment::resolve(std::uint64_t& budget) {
    // URL sources cost no budget and stay links for the transport to pass on.
    if (std::holds_alternative<FromUrl>(source_.kind)) co_return Result<>{};
    auto reading = read(budget);
    Result<Bytes> bytes = co_await std::move(reading);
    if (!bytes) co_return std::unexpected(std::move(bytes).error());
    // The name is fixed before the source becomes held bytes, which would otherwise name the file
    // "attachment".
    if (!name_) name_ = file_name();
    source_ = Source{FromBytes{Base64{std::move(*bytes)}}};
    co_return Result<>{};
}

}  // namespace halvern::mail::attachment

namespace halvern::json {

Expected<Value> Convert<mail::attachment::Base64>::to_json(const mail::attachment::Base64& data) {
    return Value(crypt::base64::encode(*data.bytes));
}

// Only text in the canonical padded standard base64 form decodes; anything else is a JSON error.
Expected<mail::attachment::Base64> Convert<mail::attachment::Base64>::from_json(const Value& value) {
    const std::string* text = value.if_string();
    if (text == nullptr) return std::unexpected(Error::invalid_type(value, "base64 text"));
    std::optional<std::string> bytes = crypt::base64::decode(*text);
    if (!bytes) return std::unexpected(Error::custom("invalid base64: not the canonical padded standard form"));
    return mail::attachment::Base64{std::make_shared<const std::string>(std::move(*bytes))};
}

}  // namespace halvern::json
