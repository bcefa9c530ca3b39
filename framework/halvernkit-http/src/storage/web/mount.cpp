/*
 * Serves local disks mounted at configured URL paths. serve_local_mount picks the disk whose mount
 * is the longest prefix of the request path and passes the rest of the path to
 * handle_storage_request. That handler admits GET and HEAD on public disks freely, and everything
 * else only with a signed link; it then decodes and normalizes the path, and either writes the
 * request body to the disk or hands the file to serve_file. Most refusals become 404, so a client
 * can't tell a forbidden path from a missing one. check_url_mounts validates the mount
 * configuration separately and returns every problem it finds.
 */
#include <halvern/storage/web.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/config/config.hpp>
#include <halvern/context/context.hpp>
#include <halvern/http/input.hpp>
#include <halvern/http/middleware/limits.hpp>
#include <halvern/routing/signed_url.hpp>
#include <halvern/storage/disk.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/manager.hpp>
#include <halvern/storage/path.hpp>
#include <halvern/str/utf8.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace halvern::storage::web {

namespace {

using http::response::Response;

// The request body as a stream for a disk write.
class RequestBodyStream final : public http::body::Stream {
public:
    explicit RequestBodyStream(http::body::Body body) : body_(std::move(body)) {}
    // Each read forwards one chunk of the request body, including its errors and its end.
    task::Task<Result<std::string_view>> read() override { co_return co_await body_.read(); }

private:
    http::body::Body body_;
};

int storage_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Anything that isn't a hex digit gives -1, which makes decode_path keep the `%` literally.
    return -1;
}

// Percent escapes decoded ("+" stays); none when the bytes aren't UTF-8.
std::optional<std::string> decode_path(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // A `%` without two hex digits after it is copied as is, so `100%` and `%zz` pass through
        // unchanged.
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            int high = storage_hex_digit(encoded[i + 1]);
            int low = storage_hex_digit(encoded[i + 2]);
            if (high >= 0 && low >= 0) {
                // Escapes may yield `/`, NUL or other bytes; normalize later splits on the slashes
                // and rejects the control characters.
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += encoded[i];
    }
    // Validity is checked on the decoded bytes, so `%C3%A9` passes as é while a lone `%C3` fails.
    if (!str::utf8::is_valid(out)) return std::nullopt;
    return out;
}

// The same 404 is used for refused signatures and bad paths, so the answer matches the one for a
// missing file.
halvern::error::Error hidden_from_client() { return halvern::error::Error::from_status(404); }

// Whether the signed link admits `action`: one "operation" naming it, one "expires", a valid
// signature under the application's keys.
bool signed_for(const http::request::Request& request, std::string_view action,
                const std::vector<std::string>& operations) {
    // An upload link can't download and a download link can't upload; repeated operation
    // parameters are refused outright.
    if (operations.size() != 1 || operations.front() != action) return false;
    std::string_view query = request.query().value_or("");
    auto pairs = http::input::query_pairs(query);
    auto expiries = std::count_if(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.first == "expires"; });
    // A link with no `expires`, or with two of them, is refused before the signature is checked.
    if (expiries != 1) return false;
    // A current context must exist; its config supplies the application settings for the check.
    context::Context context = context::Context::expect_current("storage serving");
    std::shared_ptr<const config::Config> config = context.config();
    std::uint64_t now = routing::signed_url::seconds_since_epoch(clock::system_now());
    // The operation is always signed: a download link can't be replayed as an upload.
    return routing::signed_url::check(config->app, request.root(), request.path(), query, {}, now, {"operation"}) ==
           routing::signed_url::Outcome::valid;
}

bool plain_segments(std::string_view mount) {
    // A valid mount starts with `/`, has no trailing slash and none of `?#%{}` or a backslash, and
    // each segment is non-empty and not `.` or `..`. `/files/public` passes, while `/`, `/a//b`
    // and `/a/` fail.
    if (!mount.starts_with('/') || mount.ends_with('/') || mount.find_first_of("?#%{}\\") != std::string_view::npos) {
        return false;
    }
    std::size_t start = 1;
    while (start <= mount.size()) {
        std::size_t end = mount.find('/', start);
        if (end == std::string_view::npos) end = mount.size();
        std::string_view segment = mount.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

// Whether `root` is `base` or one of its ancestors, links resolved where they exist.
bool root_holds_base(const std::filesystem::path& root, const std::filesystem::path& base) {
    std::error_code failed;
    // weakly_canonical resolves links in the part of the path that exists; on error, the lexical
    // form is compared instead.
    std::filesystem::path r = std::filesystem::weakly_canonical(root, failed);
    if (failed) r = root.lexically_normal();
    std::filesystem::path b = std::filesystem::weakly_canonical(base, failed);
    if (failed) b = base.lexically_normal();
    // The root holds the base when every root component matches the base's leading ones:
    // `/app/storage/..` becomes `/app`, which holds `/app`, while `/app/storage` doesn't.
    auto [root_end, base_end] = std::mismatch(r.begin(), r.end(), b.begin(), b.end());
    // A trailing empty element ("a/b/") is no component of its own.
    return root_end == r.end() || (root_end->empty() && std::next(root_end) == r.end());
}

}  // namespace

std::optional<Mount> find_local_mount(const config::filesystems::Filesystems& filesystems, std::string_view path) {
    std::optional<Mount> best;
    // Every disk is visited; when two mounts have the same length, the first one found is kept.
    for (const auto& [name, entry] : filesystems.disks) {
        const auto* local = std::get_if<config::filesystems::LocalDisk>(&entry.kind);
        if (local == nullptr || !local->url) continue;
        const std::string& mount = *local->url;
        // The path must continue past the mount with `/`, so mount `/files` matches `/files/a` but
        // not `/files`, `/files/` or `/filesx/a`.
        if (path.size() <= mount.size() || !path.starts_with(mount) || path[mount.size()] != '/') continue;
        // With mounts `/files` and `/files/private`, the path `/files/private/a.txt` picks the
        // second, length 14.
        if (!best || mount.size() > best->length) best = Mount{name, local, mount.size()};
    }
    return best;
}

task::Task<Result<Response>> handle_storage_request(StorageRequest storage) {
    http::request::Request& request = storage.request;
    const std::string& method = request.method();
    // Other methods get 405, with an allow header listing the three accepted ones.
    if (method != "GET" && method != "HEAD" && method != "PUT") {
        Response refused(405);
        refused.set_header("allow", "GET, HEAD, PUT");
        co_return refused;
    }
    std::string_view action = method == "PUT" ? "upload" : "download";
    std::vector<std::string> operations;
    for (auto& [name, value] : http::input::query_pairs(request.query().value_or(""))) {
        if (name == "operation") operations.push_back(std::move(value));
    }
    // A public disk still needs a valid signature once any operation parameter is present, and
    // uploads are never open.
    bool open = storage.is_public && method != "PUT" && operations.empty();
    if (!open && !signed_for(request, action, operations)) co_return std::unexpected(hidden_from_client());
    auto decoded = decode_path(storage.relative_path);
    if (!decoded) co_return std::unexpected(hidden_from_client());
    auto normalized = path::normalize(*decoded);
    if (!normalized) co_return std::unexpected(hidden_from_client());
    auto disk = storage::disk(storage.disk_name);
    // An unknown disk name is reported as is rather than hidden.
    if (!disk) co_return std::unexpected(std::move(disk).error());

    if (method == "PUT") {
        std::optional<std::uint64_t> limit = http::middleware::limits::upload_limit(std::as_const(request).extensions());
        // The content kind is read before the body is moved out of the request; it shapes the
        // too-large response.
        http::request::ContentKind kind = request.content_kind();
        http::body::Body body = std::move(request.body());
        // With no upload limit, the body is written uncapped.
        if (limit) body.cap(*limit);
        auto writing = (*disk)->write(*normalized, std::make_unique<RequestBodyStream>(std::move(body)));
        auto written = co_await std::move(writing);
        if (!written) {
            if (const auto* passed = http::body::find_length_limit(written.error())) {
                // The configured limit is preferred over the one carried by the error.
                co_return std::unexpected(http::middleware::limits::too_large(kind, limit.value_or(passed->limit)));
            }
            // A place the disk refuses to reach (a link out of its root) is no place to a client.
            if (error::is_not_found(written.error())) co_return std::unexpected(hidden_from_client());
            co_return std::unexpected(std::move(written).error());
        }
        co_return Response(204);
    }

    // The path was already normalized above, and normalize returns a normal path unchanged.
    auto file = StoredFileResponse::make(*disk, *normalized);
    if (!file) co_return std::unexpected(hidden_from_client());
    auto serving = serve_file(std::move(*file), method, request.headers());
    auto served = co_await std::move(serving);
    // Files on non-public disks are marked private and no-store; error results are left as they
    // are.
    if (served && !storage.is_public) served->set_header("cache-control", "private, no-store");
    co_return served;
}

task::Task<std::optional<Response>> serve_local_mount(http::request::Request& request) {
    std::shared_ptr<const config::Config> config = request.config();
    // With no config or no matching mount, the function returns nullopt and this request isn't
    // served here.
    if (!config) co_return std::nullopt;
    std::optional<Mount> mount = find_local_mount(config->filesystems, request.path());
    if (!mount) co_return std::nullopt;
    // Drops the mount and its slash: mount `/files` and path `/files/a/b.txt` give `a/b.txt`.
    std::string relative(request.path().substr(mount->length + 1));
    // The request is moved into the storage request and isn't used after this.
    StorageRequest storage{std::move(request), mount->disk_name, std::move(relative), mount->disk->is_public};
    auto handling = handle_storage_request(std::move(storage));
    auto handled = co_await std::move(handling);
    // Errors, including the hidden 404s, become responses here, so a matched mount always yields a
    // response.
    if (!handled) co_return http::response::into_response(std::move(handled).error());
    co_return std::move(*handled);
}

std::vector<std::string> check_url_mounts(const config::filesystems::Filesystems& filesystems,
                                          const std::filesystem::path& base_path) {
    std::vector<std::string> problems;
    // Mounts seen so far, used to report duplicates.
    std::set<std::string, std::less<>> seen;
    // Every disk is checked and every problem is collected, not only the first.
    for (const auto& [name, entry] : filesystems.disks) {
        const auto* local = std::get_if<config::filesystems::LocalDisk>(&entry.kind);
        if (local == nullptr || !local->url) continue;
        const std::string& mount = *local->url;
        if (!plain_segments(mount)) {
            problems.push_back(fmt::format("storage disk `{}` needs a non-root URL mount with plain path segments", name));
        }
        if (!seen.insert(mount).second) problems.push_back(fmt::format("storage URL mount `{}` is configured more than once", mount));
        // Served over the web, such a disk would hand out `.env` and the database.
        if (!local->root.empty() && root_holds_base(base_path / local->root, base_path)) {
            problems.push_back(fmt::format(
                "storage disk `{}` is mounted at `{}`, but its root holds the application's base path", name, mount));
        }
    }
    return problems;
}

}  // namespace halvern::storage::web
