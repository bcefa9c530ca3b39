#pragma once

#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/task/task.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Files from disk as answers: shown inline or offered as downloads, optionally removed once sent.
namespace halvern::http::file {

/// A file to answer with. A handler returns `into_response()`; the error boundary serves it for
/// the request (`respond`) and answers 404 when the file isn't there.
struct FileResponse {
    /// Relative paths are taken under the application's base path.
    std::filesystem::path path;
    /// The name offered to the browser; without one a download is named after the path.
    std::optional<std::string> name;
    bool attachment = false;
    /// Removes the file once a 2xx answer to a GET has been sent.
    bool delete_after_send = false;

    /// The file shown in the browser.
    [[nodiscard]] static FileResponse show(std::filesystem::path path);
    /// The file offered as a download, named `name` or after its path.
    [[nodiscard]] static FileResponse download(std::filesystem::path path, std::optional<std::string> name = {});

    /// The placeholder response that carries this answer in its extensions.
    [[nodiscard]] response::Response into_response() &&;

    /// The file served for `request`: HEAD, byte ranges and conditional requests answered; any
    /// method but GET and HEAD gets the whole file with 200. None when the path names no regular
    /// file. Stats the file on the blocking pool; its body streams in 64 KiB chunks as it is sent,
    /// framed by its length. Suspends.
    [[nodiscard]] task::Task<std::optional<response::Response>> respond(const request::Request& request) const;
};

/// The Content-Disposition value: `type`; filename="{ASCII fallback}" and, when the fallback
/// differs from `name`, filename*=UTF-8''{percent-encoded name}. Visible ASCII only.
[[nodiscard]] std::string content_disposition(std::string_view type, std::string_view name);

/// The Content-Disposition of `file`, or none (an inline file without a name, or a download
/// whose path has no file name).
[[nodiscard]] std::optional<std::string> disposition_header(const FileResponse& file);

/// `name` transliterated to ASCII ("[?]" for what has no transliteration), with control
/// characters, '"', "/" and "\" made "_".
[[nodiscard]] std::string ascii_fallback_name(std::string_view name);

/// The content type of a file name's extension; "application/octet-stream" for an unknown one.
[[nodiscard]] std::string_view content_type_for(const std::filesystem::path& path);

/// Removes a sent file on the blocking pool and reports the outcome. Suspends.
[[nodiscard]] task::Task<void> delete_sent_file(std::filesystem::path path);
/// The same, on the calling thread.
void delete_sent_file_now(const std::filesystem::path& path);
/// Logs a failed removal ("a file sent with `delete_after_send` couldn't be deleted"), except a
/// file that was already gone.
void report_delete_result(const std::filesystem::path& path, std::error_code error);

}  // namespace halvern::http::file
